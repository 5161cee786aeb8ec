#include "app/StartupTrace.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

namespace {

// Set once, before the program starts any thread; read on the main thread.
bool traceEnabled = false;

} // namespace

void enableStartupTrace()
{
    traceEnabled = true;
}

void startupTrace(const QString &what)
{
    if (!traceEnabled)
        return;
    std::fprintf(stderr, "trace: %s\n", qUtf8Printable(what));
    std::fflush(stderr);
}

void traceFrames(QQmlApplicationEngine *engine)
{
    if (!traceEnabled)
        return;
    for (QObject *root : engine->rootObjects()) {
        if (auto *window = qobject_cast<QQuickWindow *>(root)) {
            // Emitted on the thread that renders; the trace only writes.
            QObject::connect(window, &QQuickWindow::frameSwapped, window,
                             [] { startupTrace(QStringLiteral("frame swapped")); }, Qt::DirectConnection);
            return;
        }
    }
}
