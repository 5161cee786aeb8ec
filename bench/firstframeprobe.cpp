// Preloaded into a Qt Quick program (LD_PRELOAD) by startup.sh; measures when
// the program's first window shows its page, without the program carrying any
// code for it. It attaches through Qt's start-up hook and the window's own
// signals, and writes to the file named by TV_FIRST_FRAME_FILE the
// CLOCK_MONOTONIC times in nanoseconds at which that window swapped its first
// frame and the first frame showing the page: "<first> <page>".
//
// The page is the item named by TV_FIRST_FRAME_ITEM (a Loader) once its status
// is Loader.Ready; without that variable the window's first frame counts. A
// named item the window does not have is written as an error rather than
// falling back to the first frame, which would time the wrong thing.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickWindow>

#include <cstdio>
#include <ctime>

namespace {

// Loader.Ready in QML.
constexpr int loaderReady = 1;

class FirstFrameProbe : public QObject
{
public:
    FirstFrameProbe(QByteArray file, QString item, QObject *parent)
        : QObject(parent)
        , m_file(std::move(file))
        , m_item(std::move(item))
    {
    }

    // The first window shown is the one measured. It is shown before it can
    // be exposed, so none of its frames is missed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *window = qobject_cast<QQuickWindow *>(watched)) {
                QCoreApplication::instance()->removeEventFilter(this);
                attach(window);
            }
        }
        return false;
    }

private:
    void attach(QQuickWindow *window)
    {
        if (!m_item.isEmpty()) {
            // Static children of the window are complete before it is shown.
            m_page = window->findChild<QObject *>(m_item);
            if (!m_page) {
                write("error: the window has no item named " + m_item.toUtf8());
                return;
            }
        }
        // Both signals come from the thread that renders the window, the
        // render thread or the GUI thread, one frame after the other. While the
        // scene is synchronised the GUI thread waits, so the page's status can
        // be read there, and the frame synchronised with a ready page is the
        // next one swapped. A frame synchronised before the page was ready
        // but swapped after does not count.
        m_sync = connect(
            window, &QQuickWindow::beforeSynchronizing, this,
            [this] { m_armed = !m_page || m_page->property("status").toInt() == loaderReady; },
            Qt::DirectConnection);
        m_swap = connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const qint64 ns = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
                if (m_first == 0)
                    m_first = ns;
                if (!m_armed)
                    return;
                disconnect(m_sync);
                disconnect(m_swap);
                write(QByteArray::number(m_first) + ' ' + QByteArray::number(ns));
            },
            Qt::DirectConnection);
    }

    void write(const QByteArray &line) const
    {
        std::FILE *out = std::fopen(m_file.constData(), "w");
        if (!out || std::fprintf(out, "%s\n", line.constData()) < 0 || std::fclose(out) != 0)
            std::fprintf(stderr, "firstframeprobe: cannot write %s\n", m_file.constData());
    }

    const QByteArray m_file;
    const QString m_item;
    QPointer<QObject> m_page;
    QMetaObject::Connection m_sync;
    QMetaObject::Connection m_swap;
    bool m_armed = false;
    qint64 m_first = 0;
};

void installFirstFrameProbe()
{
    const QByteArray file = qgetenv("TV_FIRST_FRAME_FILE");
    if (file.isEmpty())
        return;
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstFrameProbe(file, qEnvironmentVariable("TV_FIRST_FRAME_ITEM"), app));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installFirstFrameProbe)
