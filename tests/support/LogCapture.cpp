/*
 * Routes Qt's log messages through a static handler that finds the capturing object in s_active,
 * so one capture exists at a time. Under m_mutex each message is stored if it passes the filter,
 * may release the waiting callback, and then goes to the previous handler.
 */
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace tvtest {

LogCapture *LogCapture::s_active = nullptr;

LogCapture::LogCapture()
{
    s_active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::LogCapture(const QString &keepOnly)
    : LogCapture()
{
    m_keepOnly = keepOnly;
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    s_active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Indexed by QtMsgType, whose info value is 4, after fatal.
    static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
    if (LogCapture *self = s_active) {
        const QMutexLocker lock(&self->m_mutex);
        if (self->m_keepOnly.isEmpty() || message.contains(self->m_keepOnly))
            self->m_lines << QStringLiteral("%1|%2|%3")
                             .arg(QString::fromLatin1(context.category ? context.category : "default"),
                                  QString::fromLatin1(names[type]), message);
        // The exchange empties m_then, so it fires once; queueing lets it run without m_mutex
        // held, so it may log or call lines().
        if (self->m_then && message.contains(self->m_awaited))
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::exchange(self->m_then, {}), Qt::QueuedConnection);
        if (self->m_previous)
            self->m_previous(type, context, message);
    }
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList LogCapture::messages(const QString &category) const
{
    QStringList result;
    const QString prefix = category + QLatin1Char('|');
    // Section 2 runs to the end, so "a|info|x|y" yields "x|y".
    for (const QString &line : lines())
        if (line.startsWith(prefix))
            result << line.section(QLatin1Char('|'), 2);
    return result;
}

void LogCapture::whenLogged(const QString &text, std::function<void()> then)
{
    const QMutexLocker lock(&m_mutex);
    m_awaited = text;
    m_then = std::move(then);
}

void LogCapture::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

} // namespace tvtest
