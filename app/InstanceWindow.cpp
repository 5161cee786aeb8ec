/*
 * Tells the user why a start gives up, and brings the running window forward when a later start
 * asks. A received message enters through handleInstanceMessage(), which compares it with
 * raiseMessage and leaves the window work to raiseMainWindow(). The two report functions stand
 * apart from that path and need the QApplication to exist, since they open widget boxes.
 */
#include "app/InstanceWindow.h"

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

void reportUnreachableInstance()
{
    // Logged before the box opens, because critical() blocks until the user closes it.
    qWarning("Application already running, but it does not answer: not started");
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                          QCoreApplication::translate("SingleInstance",
                                                      "Tolvane Integration is already running, but it does not "
                                                      "answer.\n\nEnd the running Tolvane Integration (or sign out "
                                                      "and in again), then start it once more."));
}

void reportNoInstanceFolder(const QString &cause)
{
    qWarning("No private folder for the single-instance lock: not started. %s", qUtf8Printable(cause));
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                          QCoreApplication::translate("SingleInstance",
                                                      "Tolvane Integration cannot start: it finds no folder of "
                                                      "this user's own for its instance lock.\n\n%1\n\nStart "
                                                      "it once more when this is mended.")
                              .arg(cause));
}

bool raiseMainWindow(QQmlApplicationEngine *engine)
{
    if (!engine)
        return false;
    QQuickWindow *window = nullptr;
    // Root objects need not be windows: the cast gives null for those, and the search goes on.
    for (QObject *root : engine->rootObjects()) {
        window = qobject_cast<QQuickWindow *>(root);
        if (window)
            break;
    }
    if (!window)
        return false;
    // A window already in use is left alone, or the step below would minimise it under the user.
    if (window->isActive())
        return true;
    // Going through the minimised state first makes the window manager treat
    // the restore as a new appearance, which it lets come to the front.
    if (!(window->windowStates() & Qt::WindowMinimized))
        window->showMinimized();
    const Qt::WindowStates states = window->windowStates();
    if (states & Qt::WindowMaximized)
        window->showMaximized();
    else if (states & Qt::WindowFullScreen)
        window->showFullScreen();
    else
        window->showNormal();
    window->requestActivate();
    window->raise();
    // True means the requests were made; the window manager may still refuse the focus.
    return true;
}

void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message)
{
    // A raise message that finds no window falls through to the warning as well.
    if (message == QByteArrayView(raiseMessage) && raiseMainWindow(engine))
        return;
    // Anything may write to the channel: show only a short, bounded part.
    qWarning("Unhandled command: \"%s\"", message.left(20).constData());
}
