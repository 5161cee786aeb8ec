#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtMessageHandler>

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

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QStringList m_lines;
    QString m_keepOnly;
    QtMessageHandler m_previous = nullptr;
    static LogCapture *s_active;
};

} // namespace tvtest
