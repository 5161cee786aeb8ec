#pragma once

#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>

namespace zapi {

// `co_await zapi::replyFinished(reply)` suspends until the reply has
// finished and yields true. It also resumes, yielding false, when the reply
// is destroyed unfinished: its manager went away together with the object
// that owns it, and the awaiting coroutine must be let end rather than stay
// suspended for ever. A coroutine that may see its owner go checks a guard of
// the owner before it touches it again.
//
// The coroutine is resumed from inside the reply's signal, so it must release
// the reply with deleteLater, never delete it.
class ReplyFinished
{
public:
    explicit ReplyFinished(QNetworkReply *reply)
        : m_reply(reply)
    {
    }
    ReplyFinished(const ReplyFinished &) = delete;
    ReplyFinished &operator=(const ReplyFinished &) = delete;
    ~ReplyFinished() { disconnect(); }

    bool await_ready() const noexcept { return !m_reply || m_reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        const auto resume = [this, awaiting] {
            disconnect();
            awaiting.resume();
        };
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
        m_destroyed = QObject::connect(m_reply, &QObject::destroyed, resume);
    }

    bool await_resume() const noexcept { return m_reply && m_reply->isFinished(); }

private:
    void disconnect()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
    }

    QPointer<QNetworkReply> m_reply;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
};

inline ReplyFinished replyFinished(QNetworkReply *reply)
{
    return ReplyFinished(reply);
}

} // namespace zapi
