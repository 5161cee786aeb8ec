#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

QString instanceKey(const QString &executablePath)
{
    QFileInfo info(executablePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty())
        path = info.absoluteFilePath();
    info.setFile(path);
    const QByteArray hash = QCryptographicHash::hash(path.toLower().toUtf8(), QCryptographicHash::Sha1).toHex();
    return info.completeBaseName() + u'_' + QString::fromLatin1(hash.left(8));
}

QString instanceKey()
{
    return instanceKey(QCoreApplication::applicationFilePath());
}

bool raiseMainWindow(QQmlApplicationEngine *engine)
{
    if (!engine)
        return false;
    QQuickWindow *window = nullptr;
    for (QObject *root : engine->rootObjects()) {
        window = qobject_cast<QQuickWindow *>(root);
        if (window)
            break;
    }
    if (!window)
        return false;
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
    return true;
}

void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message)
{
    if (message == QByteArrayView(raiseMessage) && raiseMainWindow(engine))
        return;
    // Anything may write to the channel: show only a short, bounded part.
    qWarning("Unhandled command: \"%s\"", message.left(20).constData());
}
