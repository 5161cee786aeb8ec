#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtMessageHandler>

#include <functional>

namespace tvtest {

// Collects every message of every thread while it exists, as
// "category|type|message" lines, and still passes them on to the handler
// that was installed before it.
class LogCapture
{
public:
    LogCapture();
    // Keeps only the messages that hold `keepOnly` (a long run's log would
    // grow with it); every message is still passed on.
    explicit LogCapture(const QString &keepOnly);
    ~LogCapture();

    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    // Only the messages, of one category.
    QStringList messages(const QString &category = QStringLiteral("tv.backend")) const;
    void clear();

    // Runs `then` on the main thread, from its event loop, once a message
    // holding `text` is logged: a test steps in at a moment the code under
    // test only names in its log.
    void whenLogged(const QString &text, std::function<void()> then);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QString m_keepOnly;
    QString m_awaited;
    std::function<void()> m_then;
    QtMessageHandler m_previous = nullptr;
    static LogCapture *s_active;
};

} // namespace tvtest
