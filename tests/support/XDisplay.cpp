/*
 * Starts an Xvfb server, with openbox on it if asked, or takes the display named in DISPLAY, and
 * then acts on its windows and reads its pixels. The constructor sets the display's name before
 * anything else connects, and a failure is kept as text for error() rather than thrown. Window
 * actions go through run(), which starts a command-line tool with DISPLAY set and turns its exit
 * into a result; clickHere() and screenshot() open their own xcb connections instead. Clicks and
 * window pictures build on geometry(), which places a window's contents on the screen, and
 * settled() compares such pictures over time.
 */
#include "tests/support/XDisplay.h"

#include "tests/support/Await.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHash>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

namespace {

// Bounds one tool run, not a whole call: windows() with two matches makes one search and two
// geometry queries, so it may take about 90 s at worst.
constexpr int toolTimeoutMs = 30000;

// Asks politely first and kills only after 10 s, so the worst case is about 20 s. Null is
// accepted, which the first openbox attempt and the destructor rely on.
void stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(10000);
    }
}

} // namespace

XDisplay::XDisplay(WindowManager windowManager)
    : m_server(std::make_unique<QProcess>())
{
    // The server picks a free display itself and writes its number to the
    // given descriptor once it accepts clients.
    m_server->setProgram(u"Xvfb"_s);
    // Descriptor 1 is the server's standard output, which is why the number is read from there
    // below.
    m_server->setArguments({u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x1024x24"_s, u"-nolisten"_s,
                            u"tcp"_s});
    // Kept apart so that the server's messages cannot mix with the display number, and can be
    // quoted if no number comes.
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->start();
    if (!m_server->waitForStarted()) {
        m_error = u"Xvfb does not start: "_s + m_server->errorString();
        return;
    }
    QByteArray number;
    waitUntil(
        [&] {
            number += m_server->readAllStandardOutput();
            // The newline marks the number as whole: output may come in pieces, and "1" of "12\n"
            // would otherwise name display 1. A server that has ended stops the wait early.
            return number.contains('\n') || m_server->state() == QProcess::NotRunning;
        },
        30s);
    if (!number.contains('\n')) {
        m_error = u"Xvfb gave no display: "_s + QString::fromLocal8Bit(m_server->readAllStandardError());
        return;
    }
    // With "99\n" read, the name becomes ":99". It has to be set before the window manager part,
    // since run() hands it to wmctrl.
    m_name = u':' + QString::fromLatin1(number.trimmed());

    if (windowManager == WindowManager::Openbox) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_name);
        // On a busy machine openbox now and then gives up before it has
        // taken over a fresh screen; a new one then does.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // Nothing to stop on the first attempt; later it ends the previous openbox, so that
            // two never compete for the same screen.
            stop(m_windowManager.get());
            m_windowManager = std::make_unique<QProcess>();
            m_windowManager->setProcessEnvironment(environment);
            m_windowManager->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            m_windowManager->start(u"openbox"_s, {u"--sm-disable"_s});
            if (!m_windowManager->waitForStarted()) {
                // Failing to start at all is not retried, unlike openbox ending or not answering.
                m_error = u"openbox does not start: "_s + m_windowManager->errorString();
                return;
            }
            // wmctrl answers once a window manager has taken over the screen.
            bool managed = false;
            waitUntil(
                [&] {
                    managed = run(u"wmctrl"_s, {u"-m"_s}).has_value();
                    return managed || m_windowManager->state() == QProcess::NotRunning;
                },
                30s);
            if (managed) {
                // An earlier attempt may have left its message, and an empty error is what tells
                // the caller that all runs.
                m_error.clear();
                return;
            }
            // Written after each failed attempt, so after the third the last reason stays for
            // error().
            m_error = m_windowManager->state() == QProcess::NotRunning
                          ? u"openbox ended (exit code %1) before it took over the display"_s.arg(
                                m_windowManager->exitCode())
                          : u"openbox did not take over the display"_s;
            qWarning("XDisplay: %s (attempt %d)", qPrintable(m_error), attempt);
        }
    }
}

// Leaves both process pointers null, so the destructor has nothing to stop.
XDisplay::XDisplay(const QString &name, std::nullptr_t)
    : m_name(name)
{
    if (m_name.isEmpty())
        m_error = u"DISPLAY names no X server"_s;
}

std::unique_ptr<XDisplay> XDisplay::ofThisProcess()
{
    // std::make_unique could not reach the private constructor.
    return std::unique_ptr<XDisplay>(new XDisplay(qEnvironmentVariable("DISPLAY"), nullptr));
}

XDisplay::~XDisplay()
{
    // The window manager is a client of the server, so it ends first, while its connection still
    // stands.
    stop(m_windowManager.get());
    stop(m_server.get());
}

// A tool that succeeds without printing gives an empty array, not nothing; callers that only want
// success therefore test has_value() and not the contents.
std::optional<QByteArray> XDisplay::run(const QString &program, const QStringList &arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, m_name);
    tool.setProcessEnvironment(environment);
    // The test's own servers (a fake cloud, a bus) answer the program from
    // this thread: the tool is awaited with events running, never blocking,
    // or every screenshot would hold their answers back.
    QEventLoop loop;
    QObject::connect(&tool, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess emits no finished() for a program that could not be started, so without this the
    // loop would run until the timeout. Other errors are left to finished() or the timer.
    QObject::connect(&tool, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(toolTimeoutMs, &loop, &QEventLoop::quit);
    tool.start(program, arguments);
    // A start can fail before the loop runs, and a quit() sent then is lost; entering the loop
    // would wait out the full timeout.
    if (tool.state() != QProcess::NotRunning)
        loop.exec();
    // Still running here means that the timer ended the loop. The tool is killed and waited for,
    // so that its QProcess is not destroyed while it runs.
    if (tool.state() != QProcess::NotRunning) {
        tool.kill();
        tool.waitForFinished();
        return std::nullopt;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

QStringList XDisplay::windows(const QString &titlePattern, bool onlyMapped) const
{
    QStringList arguments{u"search"_s};
    if (onlyMapped)
        arguments += u"--onlyvisible"_s;
    arguments += {u"--name"_s, titlePattern};
    // xdotool ends with 1 when it finds nothing.
    const auto found = run(u"xdotool"_s, arguments);
    // No match and a failed search both end as an empty list.
    QStringList windows = found ? QString::fromLatin1(*found).split(u'\n', Qt::SkipEmptyParts) : QStringList();
    if (onlyMapped) {
        windows.removeIf([this](const QString &window) {
            const auto geometry = run(u"xdotool"_s, {u"getwindowgeometry"_s, u"--shell"_s, window});
            // The newlines on both sides make the match exact: "WIDTH=1280" does not count as a
            // width of 1. A window that went after the search gives no geometry and is dropped
            // too.
            return !geometry || geometry->contains("\nWIDTH=1\n") || geometry->contains("\nHEIGHT=1\n");
        });
    }
    return windows;
}

bool XDisplay::minimize(const QString &window) const
{
    return run(u"xdotool"_s, {u"windowminimize"_s, window}).has_value();
}

bool XDisplay::resize(const QString &window, const QSize &size) const
{
    // True means that xdotool sent the request; the window may take its new size a little later.
    return run(u"xdotool"_s, {u"windowsize"_s, window, QString::number(size.width()), QString::number(size.height())})
        .has_value();
}

std::optional<QRect> XDisplay::geometry(const QString &window) const
{
    // xwininfo gives the contents' place on the screen also when a window
    // manager has framed the window (xdotool's geometry is off by the frame).
    const auto info = run(u"xwininfo"_s, {u"-id"_s, window});
    if (!info)
        return std::nullopt;
    QHash<QString, int> values;
    for (const QString &line : QString::fromLatin1(*info).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        // Splits at the first colon, so "  Width: 640" is stored as "Width" with 640. Values that
        // are not plain numbers become 0, which does no harm as only the four keys below are read.
        if (colon > 0)
            values.insert(line.left(colon).trimmed(), line.mid(colon + 1).trimmed().toInt());
    }
    const QStringList keys{u"Absolute upper-left X"_s, u"Absolute upper-left Y"_s, u"Width"_s, u"Height"_s};
    for (const QString &key : keys) {
        // Checked first because value() gives 0 for a missing key, which would pass for a real
        // position or size.
        if (!values.contains(key))
            return std::nullopt;
    }
    return QRect(values.value(keys.at(0)), values.value(keys.at(1)), values.value(keys.at(2)), values.value(keys.at(3)));
}

bool XDisplay::click(const QString &window, const QPoint &at) const
{
    const auto place = geometry(window);
    if (!place)
        return false;
    // With the contents at (100, 50), a click at (10, 20) goes to (110, 70) on the screen.
    const QPoint point = place->topLeft() + at;
    return run(u"xdotool"_s,
               {u"mousemove"_s, QString::number(point.x()), QString::number(point.y()), u"click"_s, u"1"_s})
        .has_value();
}

bool XDisplay::moveTo(const QPoint &onScreen) const
{
    return run(u"xdotool"_s, {u"mousemove"_s, QString::number(onScreen.x()), QString::number(onScreen.y())})
        .has_value();
}

bool XDisplay::clickAt(const QPoint &onScreen) const
{
    return run(u"xdotool"_s, {u"mousemove"_s, QString::number(onScreen.x()), QString::number(onScreen.y()),
                              u"click"_s, u"1"_s})
        .has_value();
}

bool XDisplay::clickHere() const
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(m_name.toLocal8Bit().constData(), nullptr), &xcb_disconnect);
    // xcb_connect() returns an object even when it fails, so the error has to be asked for; a null
    // check would not find it.
    if (xcb_connection_has_error(connection.get()))
        return false;
    // Button 1 is the left one. The press has to come before the release, and the position
    // arguments are zero because button events happen where the pointer is.
    for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)})
        xcb_test_fake_input(connection.get(), type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A request with a reply comes back only once the server has handled
    // everything sent before it.
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr), &std::free);
    // No reply means that the connection broke before the server answered.
    return reply != nullptr;
}

bool XDisplay::type(const QString &text) const
{
    // Leaves 50 ms between keystrokes, so a long text takes time that counts towards the tool's
    // timeout.
    return run(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"50"_s, text}).has_value();
}

bool XDisplay::key(const QString &name) const
{
    return run(u"xdotool"_s, {u"key"_s, name}).has_value();
}

bool XDisplay::close(const QString &window) const
{
    // With -i the window is taken as an id, not as part of a title. The request is addressed to
    // the window manager, so it needs one running.
    return run(u"wmctrl"_s, {u"-i"_s, u"-c"_s, window}).has_value();
}

QImage XDisplay::screenshot() const
{
    // Read straight from the server: tests poll the screen over and over
    // while the program under test wants the same cores, and a screenshot
    // tool's start-up alone took seconds on two loaded cores.
    int screenNumber = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(m_name.toLocal8Bit().constData(), &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {};
    const xcb_setup_t *setup = xcb_get_setup(connection.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // Steps to the screen that the display name selected, which is the first one when the name
    // gives none.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;
    if (!screen)
        return {};
    // The server's 24-bit screen is held 32 bits a pixel, blue first: the
    // layout of QImage's RGB32. Any other layout is not read.
    bool thirtyTwoBits = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
        // Looks up how the server stores pixels of the root window's depth; 24 bits of colour may
        // be packed differently from the 32 bits assumed below.
        if (formats.data->depth == screen->root_depth)
            thirtyTwoBits = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
    }
    if (!thirtyTwoBits || screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
        xcb_get_image_reply(connection.get(),
                            xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                          uint16_t(width), uint16_t(height), ~0u),
                            nullptr),
        &std::free);
    // Makes sure that the copy below stays within the reply: 1280x1024 needs 5,242,880 bytes.
    if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const uint8_t *pixels = xcb_get_image_data(reply.get());
    // Rows lie without gaps in the reply, so at a width of 1280 row 2 starts at byte 10,240.
    // Copying gives the image pixels of its own, as the reply is freed on return.
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels + qsizetype(y) * width * 4, std::size_t(width) * 4);
    return image;
}

QImage XDisplay::windowShot(const QString &window) const
{
    const auto place = geometry(window);
    const QImage screen = screenshot();
    // Cut from the whole screen, so anything lying over the window is in the picture as well.
    return place && !screen.isNull() ? screen.copy(*place) : QImage();
}

bool XDisplay::settled(const QString &window, const QRect &area) const
{
    QImage last;
    return waitUntil(
        [&] {
            const QImage shot = windowShot(window).copy(area);
            // The first round compares with a null image and so never counts as still: it takes
            // two equal pictures in a row, about 250 ms or more apart. A window that cannot be
            // read does not count as settled either.
            const bool still = !shot.isNull() && shot == last;
            last = shot;
            if (!still)
                QTest::qWait(250);
            return still;
        },
        30s);
}

bool XDisplay::clickSettled(const QString &window, const QRect &area, const QPoint &at) const
{
    // No click is sent when the area is still changing at the end of the wait.
    return settled(window, area) && click(window, at);
}

} // namespace tvtest
