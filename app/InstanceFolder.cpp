#include "app/InstanceFolder.h"

#include "toolbox/vpkc/UpdateApplier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QStandardPaths>

#include <kdsingleapplication.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {
// How many names of the user's own folder in the temporary folder are tried
// when other users have taken the first ones.
constexpr int ownFolderNames = 16;
// How long a start waits to connect to an instance's socket. The system
// answers at once unless the socket's queue is full.
constexpr std::chrono::milliseconds connectTimeout = std::chrono::seconds(5);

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

// The name KDSingleApplication gives the socket of a name, and with ".lock"
// its lock file: "kdsingleapp", the user's login name (the user id when it
// has none), the graphical session's id when there is one, and the name,
// joined by "-".
QString librarySocketName(const QString &name)
{
    QString socket = u"kdsingleapp"_s;
#ifdef Q_OS_UNIX
    const passwd *user = ::getpwuid(::getuid());
    socket += u'-' + (user ? QString::fromUtf8(user->pw_name) : QString::number(::getuid()));
    if (const QString session = qEnvironmentVariable("XDG_SESSION_ID"); !session.isEmpty())
        socket += u'-' + session;
#endif
    return socket + u'-' + name;
}

// What belongs to the same lock as the library's socket is named after that
// one; a hash keeps the name short.
QString lockHash(const QString &name)
{
    const QByteArray hash = QCryptographicHash::hash(librarySocketName(name).toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(hash.toHex().left(16));
}

bool socketsFit(const QString &folder, const QString &name)
{
    return std::ranges::all_of(std::initializer_list<QString>{librarySocketName(name), raiseSocketName(name)},
                               [&folder](const QString &socket) {
                                   return QFile::encodeName(folder + u'/' + socket).size() <= socketPathLimit;
                               });
}

// Makes a folder with no access for others from the start; the system's
// reason when it can make none (a name that is taken is no such failure).
QString makeOwnFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST)
        return {};
    return qt_error_string(errno);
#else
    QDir().mkdir(path, ownerOnly);
    return {};
#endif
}

// Whether an instance listens on the socket. One that is stopped still has
// the system take the connection.
bool listensAt(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(int(connectTimeout.count()));
}


// Held while TMPDIR is read or pointed elsewhere for a while (see
// TemporaryFolderSwitch).
QMutex &temporaryFolderTurns()
{
    static QMutex turns;
    return turns;
}

// The user's own folder in the temporary folder (see instanceFolder), or
// why there is none.
std::expected<QString, QString> ownTemporaryFolder(const QString &key)
{
    QFileInfo temporary([] {
        const QMutexLocker turn(&temporaryFolderTurns());
        return QDir::tempPath();
    }());
#ifdef Q_OS_UNIX
    const QString own = u"/tolvane-"_s + QString::number(::geteuid());
    const QFileInfo shared(u"/tmp"_s);
    // A TMPDIR that names nothing (made for a session and removed since,
    // say) gives way to /tmp, as does one too deep for the sockets below.
    if (!temporary.exists())
        temporary = shared;
#else
    const QString own = u"/tolvane"_s;
#endif
    if (!temporary.isDir())
        return std::unexpected(u"The temporary folder %1 is missing or not a folder."_s.arg(temporary.filePath()));
    const auto names = [&own](const QFileInfo &base) {
        const QString first = base.absoluteFilePath() + own;
        QStringList folders{first};
        for (int n = 1; n < ownFolderNames; ++n)
            folders << first + u'-' + QString::number(n);
        return folders;
    };
    QStringList folders = names(temporary);
    // The names in /tmp, when the instance goes elsewhere.
    QStringList elsewhere;
#ifdef Q_OS_UNIX
    // Decided from the paths alone, so that every start of the session
    // walks the same names; but a TMPDIR missing when the first instance
    // started may be there for a later start, which looks in /tmp too.
    const QStringList inTmp = names(shared);
    if (instanceName(folders.last(), key).isEmpty())
        folders = inTmp;
    if (folders != inTmp)
        elsewhere = inTmp;
#endif
    if (instanceName(folders.last(), key).isEmpty()) {
        return std::unexpected(u"Even in %1 a socket's path would pass the %2 bytes it may have: the login name "
                               "or the session's id is too long."_s.arg(QFileInfo(folders.first()).absolutePath())
                                   .arg(socketPathLimit));
    }
    // Names taken by others when the first instance started may have been
    // let go since: a later start that took the first free name would run
    // beside it. The first instance is looked for under every name first
    // (under this session's socket names: another session runs its own).
    for (const QString &folder : folders + elsewhere) {
        const QString name = instanceName(folder, key);
        if (!name.isEmpty() && isPrivateFolder(folder) && listensAt(folder + u'/' + raiseSocketName(name)))
            return folder;
    }
    QString failure;
    for (const QString &folder : std::as_const(folders)) {
        // One that is there already is taken only when it is this user's
        // own, and its permissions are set on it, never through a link.
        const QString reason = makeOwnFolder(folder);
        if (isOwnFolder(folder) && QFile::setPermissions(folder, ownerOnly))
            return folder;
        if (failure.isEmpty() && !reason.isEmpty())
            failure = u"The folder %1 cannot be made: %2."_s.arg(folder, reason);
    }
    if (!failure.isEmpty())
        return std::unexpected(failure);
    return std::unexpected(u"Every one of the %1 names from %2 to %3 is another user's folder, a link or a file."_s
                               .arg(ownFolderNames)
                               .arg(folders.first(), folders.last()));
}

// Points the library's temporary folder (TMPDIR) at `folder` for as long as
// it lives, then puts back what was there. The variable is the process's:
// instances locking on two threads at once (the tests make several in one
// process) take turns, or one would put back the other's value while that
// one's library reads it, and lock in another folder, beside the first.
class TemporaryFolderSwitch
{
public:
    explicit TemporaryFolderSwitch(const QString &folder)
        : m_turn(&temporaryFolderTurns())
    {
        if (qEnvironmentVariableIsSet("TMPDIR"))
            m_previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~TemporaryFolderSwitch()
    {
        if (m_previous)
            qputenv("TMPDIR", *m_previous);
        else
            qunsetenv("TMPDIR");
    }
    TemporaryFolderSwitch(const TemporaryFolderSwitch &) = delete;
    TemporaryFolderSwitch &operator=(const TemporaryFolderSwitch &) = delete;

private:
    const QMutexLocker<QMutex> m_turn;
    std::optional<QByteArray> m_previous;
};

// The folder the start began in, which a relative command names its file
// from: by its name now, or by its last name should it be gone since (the
// system keeps that for a folder removed while a process is in it).
QString startFolder()
{
#ifdef Q_OS_LINUX
    const QString current = QDir::currentPath();
    if (!current.isEmpty() && QFileInfo(current).isDir())
        return current;
    const QByteArray gone = " (deleted)";
    QByteArray link(4096, '\0');
    const ssize_t size = ::readlink("/proc/self/cwd", link.data(), size_t(link.size()));
    if (size > 0 && size < link.size()) {
        link.truncate(size);
        if (link.endsWith(gone))
            link.chop(gone.size());
        return QFile::decodeName(link);
    }
    return current;
#else
    return QDir::currentPath();
#endif
}

// The program's file as one of the install's: the update helper moves the
// install folder aside (and removes it once the update holds), and a start
// launched from the install just before runs from there; it is a start of
// the install all the same.
QString inInstall(const QString &file)
{
#ifndef Q_OS_WIN
    const QFileInfo info(file);
    if (const QString install = vpkc::UpdateApplier::installFolderOf(info.absolutePath()); !install.isEmpty())
        return install + u'/' + info.fileName();
#endif
    return file;
}

} // namespace

QString besideLockName(QStringView role, const QString &name)
{
    return role.toString() + u'-' + lockHash(name);
}

QString raiseSocketName(const QString &name)
{
    return besideLockName(u"raise", name);
}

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

QString launchedPath()
{
#ifdef Q_OS_UNIX
    // A running file can be moved, and the system then names it where it
    // is now (/proc/self/exe); the command keeps the name it was started by.
    if (const QStringList arguments = QCoreApplication::arguments(); !arguments.isEmpty()) {
        QString launched = arguments.first();
        if (!launched.contains(u'/'))
            launched = QStandardPaths::findExecutable(launched);
        else if (QDir::isRelativePath(launched))
            launched = startFolder() + u'/' + launched;
        if (!launched.isEmpty())
            return inInstall(QDir::cleanPath(QFileInfo(launched).absoluteFilePath()));
    }
#endif
    return inInstall(QCoreApplication::applicationFilePath());
}

QString instanceKey()
{
    return instanceKey(launchedPath());
}

QString instanceName(const QString &folder, const QString &key)
{
    const qsizetype split = key.lastIndexOf(u'_');
    QString base = split < 0 ? QString() : key.left(split);
    const QString hash = split < 0 ? key : key.mid(split);
    while (!socketsFit(folder, base + hash)) {
        if (base.isEmpty())
            return {};
        base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
    }
    return base + hash;
}

std::expected<QString, QString> instanceFolder(const QString &key)
{
    if (const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR"); isPrivateFolder(runtime)) {
        const QString folder = QFileInfo(runtime).absoluteFilePath();
        if (!instanceName(folder, key).isEmpty())
            return folder;
    }
    return ownTemporaryFolder(key);
}

std::unique_ptr<KDSingleApplication> lockInstance(const QString &folder, const QString &name)
{
    const TemporaryFolderSwitch inPrivate(folder);
    return std::make_unique<KDSingleApplication>(name);
}
