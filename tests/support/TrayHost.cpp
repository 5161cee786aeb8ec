#include "tests/support/TrayHost.h"

#include "tests/support/Await.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

namespace {

constexpr int trayToolTimeoutMs = 30000;

bool succeeds(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    return tool.waitForFinished(trayToolTimeoutMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

TrayHost::TrayHost()
    : m_tray(std::make_unique<QProcess>())
{
    // It reports every icon that goes before it has docked, which the tests
    // do all the time; an unread pipe would stop it once full. Its errors go
    // to a file, so that a tray that ends under a test can say why.
    m_tray->setStandardOutputFile(QProcess::nullDevice());
    m_tray->setStandardErrorFile(logPath());
    // Room for a few icons in the top left corner, a background no icon has.
    m_tray->start(u"stalonetray"_s, {u"--geometry"_s, u"4x1+0+0"_s, u"--icon-size"_s, u"24"_s, u"--background"_s,
                                     u"#203040"_s, u"--log-level"_s, u"err"_s});
    if (!m_tray->waitForStarted()) {
        m_error = u"stalonetray does not start: "_s + m_tray->errorString();
        return;
    }
    // The tray maps its window once it has claimed the tray selection.
    const bool shown = waitUntil(
        [&] {
            return m_tray->state() == QProcess::NotRunning
                   || succeeds(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"stalonetray"_s});
        },
        30s);
    if (m_tray->state() == QProcess::NotRunning)
        m_error = u"stalonetray ended with exit code %1"_s.arg(m_tray->exitCode());
    else if (!shown)
        m_error = u"stalonetray shows no window"_s;
}

QString TrayHost::ended() const
{
    if (m_tray->state() != QProcess::NotRunning)
        return {};
    QFile log(logPath());
    QByteArray tail;
    if (log.open(QIODevice::ReadOnly)) {
        log.seek(std::max<qint64>(0, log.size() - 2048));
        tail = log.readAll();
    }
    return u"stalonetray ended (%1, exit code %2): %3"_s.arg(
        m_tray->exitStatus() == QProcess::CrashExit ? u"crashed"_s : u"exited"_s, QString::number(m_tray->exitCode()),
        QString::fromLocal8Bit(tail).trimmed());
}

TrayHost::~TrayHost()
{
    if (m_tray->state() == QProcess::NotRunning)
        return;
    m_tray->terminate();
    if (!m_tray->waitForFinished(10000)) {
        m_tray->kill();
        m_tray->waitForFinished(10000);
    }
}

bool TrayHost::click(QPoint point, bool doubleClick)
{
    return succeeds(u"xdotool"_s, {u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s,
                                   u"--repeat"_s, doubleClick ? u"2"_s : u"1"_s, u"1"_s});
}

} // namespace tvtest
