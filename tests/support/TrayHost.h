#pragma once

#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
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
    // Every icon docked in the tray has this width and height, whatever it
    // asks for.
    static constexpr int iconSize = 24;

    TrayHost();
    ~TrayHost();

    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    // Empty when the tray runs and shows its window; else what failed.
    QString error() const { return m_error; }

    // Empty while the tray runs; once it has ended, how it ended and the
    // last of what it wrote, for a test's failure message.
    QString ended() const;

    // Where the icons docked in the tray are shown on the screen now, as
    // the X server has them: the windows of other programs the tray holds
    // and shows. An icon that asked to dock is not among them until the
    // tray has taken it in and shown it at its size.
    QList<QRect> icons() const;

    // Stands the tray still, as a tray busy elsewhere: what icons ask of it
    // waits until it goes on. False when it cannot be stopped.
    bool hold();
    bool letGo();

    // Clicks with the left button at a point of the screen (a docked icon's
    // centre), as the X server's input does, so the click goes through the
    // tray to whatever is docked there. The clicks of a double click reach
    // the server together, so that however slow this process is, the X
    // server sees them as close as a user's hand makes them; returns once
    // the server has handled them.
    static bool click(QPoint point, bool doubleClick);

private:
    QString logPath() const { return m_dir.filePath(QStringLiteral("stalonetray.log")); }

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_tray;
    // The tray's window on the display.
    quint32 m_window = 0;
    QString m_error;
};

} // namespace tvtest
