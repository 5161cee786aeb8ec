#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>

#include <kdsingleapplication.h>

#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr int raiseTimeoutMs = 5000;

constexpr QFile::Permissions ownerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;

// A folder of this user's own: not a link to somewhere else, and owned by
// this user.
bool isOwnFolder(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || info.isSymLink() || !info.isDir())
        return false;
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::geteuid())
        return false;
#endif
    return true;
}

// A folder this user alone may enter: their own, with no access for group
// or others.
bool isPrivateFolder(const QString &path)
{
    if (!isOwnFolder(path))
        return false;
    const QFileInfo info(path);
    constexpr QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
    return !(info.permissions() & others);
}

// Points the library's temporary folder (TMPDIR) at `folder` for as long as
// it lives, then puts back what was there.
class TemporaryFolderSwitch
{
public:
    explicit TemporaryFolderSwitch(const QString &folder)
    {
        if (folder.isEmpty())
            return;
        if (qEnvironmentVariableIsSet("TMPDIR"))
            m_previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder));
        m_switched = true;
    }
    ~TemporaryFolderSwitch()
    {
        if (!m_switched)
            return;
        if (m_previous)
            qputenv("TMPDIR", *m_previous);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFolderSwitch(const TemporaryFolderSwitch &) = delete;
    TemporaryFolderSwitch &operator=(const TemporaryFolderSwitch &) = delete;

private:
    std::optional<QByteArray> m_previous;
    bool m_switched = false;
};

} // namespace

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

QString instanceFolder()
{
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); isPrivateFolder(runtime))
        return QFileInfo(runtime).absoluteFilePath();
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return {};
    const QString folder = cache + QStringLiteral("/instance");
    // Permissions are set only on a folder of this user's own, never through
    // a link.
    if (!QDir().mkpath(folder) || !isOwnFolder(folder) || !QFile::setPermissions(folder, ownerOnly))
        return {};
    return QFileInfo(folder).absoluteFilePath();
}

SingleInstance::SingleInstance(const QString &key)
    : m_folder(instanceFolder())
{
    // Without a private folder the shared one is still better than running
    // twice on the same settings.
    if (m_folder.isEmpty())
        qWarning("No private folder for the single-instance lock; using the temporary folder");
    const TemporaryFolderSwitch inPrivate(m_folder);
    m_application = std::make_unique<KDSingleApplication>(key);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isPrimaryInstance() const
{
    return m_application->isPrimaryInstance();
}

bool SingleInstance::raiseFirstInstance()
{
    // The socket's name is resolved against the temporary folder when the
    // message goes out.
    const TemporaryFolderSwitch inPrivate(m_folder);
    return m_application->sendMessageWithTimeout(QByteArray(raiseMessage), raiseTimeoutMs);
}

void reportUnreachableInstance()
{
    qWarning("Application already running, but it does not answer: not started");
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(),
                          QCoreApplication::translate("SingleInstance",
                                                      "Tolvane Integration is already running, but it does not "
                                                      "answer.\n\nEnd the running Tolvane Integration (or sign out "
                                                      "and in again), then start it once more."));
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
