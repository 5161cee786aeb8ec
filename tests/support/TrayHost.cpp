#include "tests/support/TrayHost.h"

#include "tests/support/Await.h"

#include <QFile>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

namespace {

constexpr int trayToolTimeoutMs = 30000;

// What the tool wrote, or nothing when it failed.
std::optional<QByteArray> output(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(trayToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

template<typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
ReplyPointer<Reply> take(Reply *reply)
{
    return ReplyPointer<Reply>(reply, &std::free);
}

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// A connection to the display of this process's windows (DISPLAY), and its
// root window; the root is 0 when there is none.
std::pair<Connection, xcb_window_t> connectToDisplay()
{
    int screenNumber = 0;
    Connection connection(xcb_connect(nullptr, &screenNumber), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return {std::move(connection), 0};
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (; screenNumber > 0 && screens.rem > 0; --screenNumber)
        xcb_screen_next(&screens);
    return {std::move(connection), screens.rem > 0 ? screens.data->root : 0};
}

// Whether the window names the program it belongs to, as every program's
// top-level window does and none of the tray's own windows.
bool namesItsProgram(xcb_connection_t *connection, xcb_window_t window)
{
    const auto reply = take(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    return reply && xcb_get_property_value_length(reply.get()) > 0;
}

// Adds the shown windows of other programs under the window, where they
// are on the screen.
void collectIcons(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, QList<QRect> &icons)
{
    const auto tree = take(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t child = children[i];
        if (!namesItsProgram(connection, child)) {
            collectIcons(connection, root, child, icons);
            continue;
        }
        const auto attributes = take(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, child), nullptr));
        const auto geometry = take(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, child), nullptr));
        const auto place = take(xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, child, root, 0, 0), nullptr));
        if (attributes && geometry && place && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            icons.append(QRect(place->dst_x, place->dst_y, geometry->width, geometry->height));
    }
}

// The process's state letter in /proc ('T' when stopped), 0 when unknown.
char processState(qint64 process)
{
    QFile stat(u"/proc/%1/stat"_s.arg(process));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // After the command's name, which is in parentheses and may hold spaces.
    const qsizetype end = line.lastIndexOf(") ");
    return end >= 0 && end + 2 < line.size() ? line.at(end + 2) : 0;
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
    // Room for a few icons in the top left corner, a background no icon
    // has. An icon docks at the size Qt gives it and is resized to the
    // tray's once the tray gets to it; the tray keeps every icon at its own
    // size, whatever the icon asks for later.
    m_tray->start(u"stalonetray"_s, {u"--geometry"_s, u"4x1+0+0"_s, u"--icon-size"_s, QString::number(iconSize),
                                     u"--kludges"_s, u"force_icons_size"_s, u"--background"_s, u"#203040"_s,
                                     u"--log-level"_s, u"err"_s});
    if (!m_tray->waitForStarted()) {
        m_error = u"stalonetray does not start: "_s + m_tray->errorString();
        return;
    }
    // The tray maps its window once it has claimed the tray selection.
    waitUntil(
        [&] {
            if (m_tray->state() == QProcess::NotRunning)
                return true;
            const auto found = output(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"stalonetray"_s});
            m_window = found ? found->split('\n').first().trimmed().toUInt() : 0;
            return m_window != 0;
        },
        60s);
    if (m_tray->state() == QProcess::NotRunning)
        m_error = u"stalonetray ended with exit code %1"_s.arg(m_tray->exitCode());
    else if (m_window == 0)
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
    letGo();
    m_tray->terminate();
    if (!m_tray->waitForFinished(10000)) {
        m_tray->kill();
        m_tray->waitForFinished(10000);
    }
}

QList<QRect> TrayHost::icons() const
{
    QList<QRect> icons;
    const auto [connection, root] = connectToDisplay();
    if (root != 0 && m_window != 0)
        collectIcons(connection.get(), root, m_window, icons);
    return icons;
}

bool TrayHost::hold()
{
    const qint64 tray = m_tray->processId();
    return tray > 0 && ::kill(pid_t(tray), SIGSTOP) == 0
           && waitUntil([&] { return processState(tray) == 'T'; }, 30s);
}

bool TrayHost::letGo()
{
    const qint64 tray = m_tray->processId();
    return tray > 0 && ::kill(pid_t(tray), SIGCONT) == 0;
}

bool TrayHost::click(QPoint point, bool doubleClick)
{
    const auto [connection, root] = connectToDisplay();
    if (root == 0)
        return false;
    xcb_test_fake_input(connection.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, int16_t(point.x()),
                        int16_t(point.y()), 0);
    for (int click = 0; click < (doubleClick ? 2 : 1); ++click) {
        for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)})
            xcb_test_fake_input(connection.get(), type, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // A request with a reply comes back only once the server has handled
    // everything sent before it.
    const auto reply = take(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    return reply != nullptr;
}

} // namespace tvtest
