#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <memory>

namespace tvtest {

// A private X server (Xvfb) for tests that look at real windows, optionally
// with a window manager (openbox), so that windows can be minimised, closed
// and raised as on a desktop. The tools that act on windows (xdotool, wmctrl)
// run against it; screenshots are read from the server itself. Everything is
// stopped when the object goes, also when a test fails.
class XDisplay
{
public:
    enum class WindowManager { None, Openbox };

    explicit XDisplay(WindowManager windowManager = WindowManager::None);
    ~XDisplay();

    // The X server this process's own windows are on (DISPLAY), for tests
    // whose windows are in the test itself: nothing is started, and nothing
    // is stopped when the object goes.
    static std::unique_ptr<XDisplay> ofThisProcess();

    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // Empty when the server (and the window manager) runs; else what failed.
    QString error() const { return m_error; }
    // ":N", for DISPLAY.
    QString name() const { return m_name; }

    // The windows whose title matches the pattern; only the mapped ones
    // when onlyMapped, and of those not the ones a single pixel wide or high
    // (a tray icon's window with no tray to dock in is mapped that way).
    QStringList windows(const QString &titlePattern, bool onlyMapped) const;
    bool minimize(const QString &window) const;
    // Gives the window's contents that size, as a user's drag of its edge
    // does (the window manager frames it anew).
    bool resize(const QString &window, const QSize &size) const;
    // Where the window's contents lie on the screen; empty when unknown.
    std::optional<QRect> geometry(const QString &window) const;
    // Moves the pointer to a point of the window's contents and clicks
    // there with the left button, as a user does.
    bool click(const QString &window, const QPoint &at) const;
    // Moves the pointer to a point of the screen, and clicks there, as the
    // user's hand does; the windows beneath get the real pointer's events.
    bool moveTo(const QPoint &onScreen) const;
    bool clickAt(const QPoint &onScreen) const;
    // Presses and releases the left button where the pointer is, from this
    // process over a connection of its own (XTest), and returns once the
    // server has handled both: the click's moment is known to within a
    // round trip, for a test that acts at a given time after it.
    bool clickHere() const;
    // Types the text on the keyboard into whatever has the focus.
    bool type(const QString &text) const;
    // Presses and releases a key (an X key name such as "Escape").
    bool key(const QString &name) const;
    // Asks the window to close, as the window manager's close button does.
    bool close(const QString &window) const;
    // The whole screen as it is now; a null image when it cannot be taken.
    QImage screenshot() const;
    // The window's contents as they are on the screen now; null when unknown.
    QImage windowShot(const QString &window) const;
    // Waits (at most 30 s) until an area of the window's contents has stopped
    // changing (a popup opened, a page slid in), so that a click lands where
    // the user would see its target.
    bool settled(const QString &window, const QRect &area) const;
    // Clicks once the area around the point has settled.
    bool clickSettled(const QString &window, const QRect &area, const QPoint &at) const;

private:
    XDisplay(const QString &name, std::nullptr_t);

    // Runs a tool against the display; its standard output, or nothing when
    // it failed.
    std::optional<QByteArray> run(const QString &program, const QStringList &arguments) const;

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_windowManager;
    QString m_name;
    QString m_error;
};

} // namespace tvtest
