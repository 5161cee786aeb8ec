#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tvtest {

// A system tray (stalonetray) on the test's X display, so that tray icons
// dock as on a desktop and clicks reach them through the tray as a user's
// do. The tray is stopped when the object goes, also when a test fails.
class TrayHost
{
public:
    TrayHost();
    ~TrayHost();

    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // Empty when the tray runs and shows its window; else what failed.
    QString error() const { return m_error; }

    // Empty while the tray runs; once it has ended, how it ended and the
    // last of what it wrote, for a test's failure message.
    QString ended() const;

    // Clicks with the left button at a point of the screen (a docked icon's
    // centre), as the X server's input does, so the click goes through the
    // tray to whatever is docked there.
    static bool click(QPoint point, bool doubleClick);

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("stalonetray.log")); }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_tray;
    QString m_error;
};

} // namespace tvtest
