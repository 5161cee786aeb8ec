#include "app/SingleInstance.h"

#include "toolbox/vpkc/UpdateApplier.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <kdsingleapplication.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A later instance's message is a few bytes; a peer that announces more is
// no instance of this program.
constexpr quint32 messageLimit = 4096;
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

// The socket on which the first instance answers later ones.
QString raiseSocketName(const QString &name)
{
    return u"raise-"_s + lockHash(name);
}

// The mark of an update handed over (see SingleInstance::handOver).
QString handOverMarkName(const QString &name)
{
    return u"handover-"_s + lockHash(name);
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

// When the process started, in the system's clock ticks since boot: with its
// number it names one process, not another one given the same number later.
// Nothing for a process that is gone (or a zombie), or where the system does
// not say.
std::optional<quint64> processStartTime(qint64 processId)
{
#ifdef Q_OS_LINUX
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, the state is
    // the first field after its last parenthesis and the start time the
    // twentieth after the state.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 started = fields.at(19).toULongLong(&ok);
    return ok ? std::optional(started) : std::nullopt;
#else
    Q_UNUSED(processId);
    return std::nullopt;
#endif
}

bool processLives(qint64 processId, quint64 startTime)
{
    return processId > 0 && processStartTime(processId) == startTime;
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

SingleInstance::SingleInstance(const QString &key, std::chrono::milliseconds raiseTimeout, Start start,
                               std::chrono::milliseconds servedGrace)
    : m_raiseTimeout(raiseTimeout)
    , m_servedGrace(servedGrace)
    , m_start(start)
{
    const std::expected<QString, QString> folder = instanceFolder(key);
    if (!folder) {
        m_folderError = folder.error();
        return;
    }
    m_folder = *folder;
    m_name = instanceName(m_folder, key);
    lock();
}

SingleInstance::~SingleInstance()
{
    // The starts still waiting hear the connection close: the instance is
    // gone, and they may take its place.
    if (m_answering) {
        m_answering->quit();
        m_answering->wait();
    }
}

bool SingleInstance::isPrimaryInstance() const
{
    return m_application && m_application->isPrimaryInstance();
}

void SingleInstance::lock()
{
    m_application.reset();
    // A lock handed over to an updated program is that program's: a start
    // that took it now would run the version being replaced, and the updated
    // program would find it in its place and end. The mark is looked at
    // before the lock is tried, and again once it is held: the instance that
    // hands over makes it before it lets go.
    if ((m_leftToUpdate = updateInFlight()))
        return;
    {
        const TemporaryFolderSwitch inPrivate(m_folder);
        m_application = std::make_unique<KDSingleApplication>(m_name);
    }
    if (!m_application->isPrimaryInstance())
        return;
    if ((m_leftToUpdate = updateInFlight())) {
        m_application.reset();
        return;
    }
    if (m_start == Start::AfterUpdate)
        QFile::remove(handOverMark());
    // A later start of an earlier version speaks through the library alone;
    // it is answered all the same, though it waits for no answer.
    connect(m_application.get(), &KDSingleApplication::messageReceived, this,
            [this](const QByteArray &message) { keep(message); });
    listen();
}

SingleInstance::TakeOver SingleInstance::takeOver(std::chrono::milliseconds wait, Raise told)
{
    if (!hasFolder())
        return TakeOver::Held;
    if (wait <= std::chrono::milliseconds::zero() && told == Raise::Unanswered) {
        if (!isPrimaryInstance())
            lock();
        if (isPrimaryInstance())
            return TakeOver::Taken;
        if (!m_leftToUpdate)
            return TakeOver::Held;
    }
    // How long the instance said that it is ending, and how long the lock's
    // holder has not listened: the one it took from the ending instance (a
    // start in its place, or the updated program) listens a moment after.
    std::optional<QDeadlineTimer> ending;
    QElapsedTimer silent;
    bool toldUpdating = false;
    // How long the lock's holder may not answer. The one that takes the
    // lock after a hand-over is a program just started (the updated one, or
    // the version the helper put back or started again): its code is yet to
    // be read from the disk, and a loaded PC may not run it for seconds.
    // One that has said it is ending runs, though, and its silence from
    // then on is that of any instance that stands still; not so one that
    // just hung up (the instance that handed over, ended by the helper): the
    // program the helper starts again may be the next to hold the lock.
    bool holderJustStarted = false;
    const auto patience = [&] {
        return holderJustStarted ? std::max(m_raiseTimeout, updateHandOverWait) : m_raiseTimeout;
    };
    const auto note = [&](Raise raise) {
        if (raise == Raise::Updating)
            holderJustStarted = true;
        if (raise == Raise::Updating && !toldUpdating) {
            toldUpdating = true;
            qInfo("The running instance is being updated: this start waits for the updated program");
        } else if (raise == Raise::Ending && !ending) {
            ending = QDeadlineTimer(wait);
            qInfo("The running instance is ending: this start waits to take its place");
        }
    };
    note(told);
    for (;;) {
        if (!isPrimaryInstance())
            lock();
        if (isPrimaryInstance())
            return TakeOver::Taken;
        // An update handed over holds the wait for as long as it is under
        // way: the updated program takes the lock once the helper has
        // applied it, and a helper that failed or died lets the wait go on.
        if (m_leftToUpdate) {
            note(Raise::Updating);
            silent.invalidate();
            QThread::msleep(50);
            continue;
        }
        const Exchange exchange = sendRaise(IfNotListening::GiveUp, patience());
        switch (exchange.raise) {
        case Raise::Raised:
            return TakeOver::Raised;
        case Raise::Declined:
            return TakeOver::Declined;
        case Raise::Updating:
        case Raise::Ending:
            note(exchange.raise);
            if (exchange.raise == Raise::Ending && exchange.answered)
                holderJustStarted = false;
            silent.invalidate();
            if (exchange.raise == Raise::Ending && ending->hasExpired())
                return TakeOver::Held;
            break;
        case Raise::Unanswered:
            // A holder that takes the message and says nothing is stopped.
            if (exchange.listened)
                return TakeOver::Held;
            // Nobody listens: the ending instance has stopped listening and
            // is about to let go, or the one that took the lock is about to
            // listen. Only a holder that goes on not listening past the wait
            // does not answer.
            if (!silent.isValid())
                silent.start();
            if ((!ending || ending->hasExpired()) && silent.elapsed() > patience().count())
                return TakeOver::Held;
            break;
        }
        QThread::msleep(exchange.listened ? 50 : 20);
    }
}

bool SingleInstance::updateInFlight() const
{
    if (m_start == Start::AfterUpdate)
        return false;
    QFile mark(handOverMark());
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    // "<process> <its start time>": the update is under way while that
    // process lives. A mark that names none is under way for as long as any
    // update waits, and one from a clock set back since is stale as well.
    const QList<QByteArray> process = mark.read(64).trimmed().split(' ');
    bool inFlight = false;
    if (process.size() == 2) {
        inFlight = processLives(process.at(0).toLongLong(), process.at(1).toULongLong());
    } else {
        const qint64 age = QFileInfo(mark).lastModified().msecsTo(QDateTime::currentDateTime());
        inFlight = age >= 0 && age <= updateHandOverWait.count();
    }
    mark.close();
    if (!inFlight)
        QFile::remove(mark.fileName());
    return inFlight;
}

QString SingleInstance::handOverMark() const
{
    return m_folder + u'/' + handOverMarkName(m_name);
}

void SingleInstance::writeHandOverMark(qint64 processId)
{
    // Whole or not at all: a start may read it at any moment.
    QSaveFile mark(handOverMark());
    QByteArray process;
    if (processId > 0) {
        const std::optional<quint64> started = processStartTime(processId);
#ifdef Q_OS_LINUX
        // One that has gone already names no start time: nothing waits on it.
        process = QByteArray::number(processId) + ' ' + QByteArray::number(started.value_or(0)) + '\n';
#else
        if (started)
            process = QByteArray::number(processId) + ' ' + QByteArray::number(*started) + '\n';
#endif
    }
    if (!mark.open(QIODevice::WriteOnly) || mark.write(process) != process.size() || !mark.commit())
        qWarning("A start while the update is applied may run the version it replaces: %s",
                 qPrintable(mark.errorString()));
}

bool SingleInstance::isEnding()
{
    if (!m_ending && m_endRequested && m_endRequested()) {
        m_ending = true;
        m_kept.clear();
    }
    return m_ending;
}

void SingleInstance::take(QLocalSocket *socket, const QByteArray &message)
{
    const bool raise = message == QByteArrayView(raiseMessage);
    char reply = instanceAcknowledgement;
    quint64 connection = 0;
    {
        const QMutexLocker locker(&m_mutex);
        // Once handed over, the updated program comes whether this instance
        // is ending or not.
        const bool ending = isEnding();
        if (m_handedOver) {
            reply = instanceUpdating;
        } else if (ending) {
            reply = instanceEnding;
        } else {
            connection = raise ? ++m_lastConnection : 0;
            m_kept.append({message, connection});
            reply = raise ? instanceWaiting : instanceAcknowledgement;
        }
    }
    socket->write(&reply, 1);
    socket->flush();
    if (reply == instanceWaiting) {
        // A start that gives up leaves nothing to answer. One that gave up
        // before this answer went (while this instance was stopped, say) has
        // closed its end already: its socket said so, and is on its way to
        // deletion, before it could leave the list, so it never enters it.
        if (socket->state() == QLocalSocket::ConnectedState) {
            m_waiting.insert(connection, socket);
            connect(socket, &QLocalSocket::disconnected, socket, [this, connection] {
                m_waiting.remove(connection);
                beatWhileWaiting();
            });
            beatWhileWaiting();
        }
    } else {
        socket->disconnectFromServer();
    }
    if (reply == instanceWaiting || reply == instanceAcknowledgement)
        QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::keep(const QByteArray &message)
{
    {
        const QMutexLocker locker(&m_mutex);
        if (m_handedOver || isEnding())
            return;
        m_kept.append({message, 0});
    }
    QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::deliver()
{
    if (!m_delivering)
        return;
    QList<Kept> messages;
    {
        const QMutexLocker locker(&m_mutex);
        // A raise acted on now would bring forward a window about to go.
        if (isEnding())
            return;
        messages.swap(m_kept);
    }
    QList<quint64> raises;
    for (const Kept &kept : std::as_const(messages)) {
        Q_EMIT messageReceived(kept.message);
        if (kept.connection != 0)
            raises << kept.connection;
    }
    if (raises.isEmpty())
        return;
    // Served once the program has run on for the grace, and then for one
    // more turn of the event loop: what was asked for before that turn (a
    // quit the user's Exit posted) is acted on first.
    QTimer::singleShot(m_servedGrace, this, [this, raises] {
        QMetaObject::invokeMethod(this, [this, raises] { serve(raises); }, Qt::QueuedConnection);
    });
}

void SingleInstance::serve(const QList<quint64> &connections)
{
    {
        const QMutexLocker locker(&m_mutex);
        if (isEnding())
            return;
    }
    finish(connections, instanceAcknowledgement);
}

void SingleInstance::finish(const QList<quint64> &connections, char answer)
{
    if (!m_answerer)
        return;
    QMetaObject::invokeMethod(
        m_answerer,
        [this, connections, answer] {
            const QList<quint64> finished = connections.isEmpty() ? m_waiting.keys() : connections;
            for (const quint64 connection : finished) {
                QLocalSocket *socket = m_waiting.take(connection);
                if (!socket)
                    continue;
                socket->write(&answer, 1);
                socket->flush();
                socket->disconnectFromServer();
            }
            beatWhileWaiting();
        },
        Qt::BlockingQueuedConnection);
}

void SingleInstance::beatWhileWaiting()
{
    // An instance that nobody waits on sleeps: it is woken by a start alone.
    if (!m_heartbeat || m_waiting.isEmpty() == !m_heartbeat->isActive())
        return;
    if (m_waiting.isEmpty())
        m_heartbeat->stop();
    else
        m_heartbeat->start(instanceHeartbeat);
}

void SingleInstance::beat()
{
    if (m_waiting.isEmpty())
        return beatWhileWaiting();
    bool ending = false;
    {
        const QMutexLocker locker(&m_mutex);
        ending = isEnding();
    }
    // Asked to end from outside: the starts waiting may take this one's
    // place. A socket that closes as it is written to leaves the list on its
    // own, so the list is not walked while it is written to.
    const QList<QLocalSocket *> sockets = ending ? std::exchange(m_waiting, {}).values() : m_waiting.values();
    const char answer = ending ? instanceEnding : instanceWaiting;
    for (QLocalSocket *socket : sockets) {
        socket->write(&answer, 1);
        socket->flush();
        if (ending)
            socket->disconnectFromServer();
    }
    beatWhileWaiting();
}

void SingleInstance::deliverMessages()
{
    m_delivering = true;
    QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::stopAnswering()
{
    endWith(instanceEnding);
}

void SingleInstance::declineWaitingStarts()
{
    endWith(instanceDeclined);
}

void SingleInstance::endWith(char answer)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_ending = true;
        m_kept.clear();
    }
    finish({}, answer);
}

void SingleInstance::setEndRequested(bool (*requested)())
{
    const QMutexLocker locker(&m_mutex);
    m_endRequested = requested;
}

void SingleInstance::handOver()
{
    // Made before any later start is told to wait for the updated program,
    // and before this instance lets go of the lock.
    writeHandOverMark(QCoreApplication::applicationPid());
    {
        const QMutexLocker locker(&m_mutex);
        m_handedOver = true;
        m_kept.removeIf([](const Kept &kept) { return kept.connection != 0; });
    }
    finish({}, instanceUpdating);
}

void SingleInstance::helperStarted(qint64 processId)
{
    writeHandOverMark(processId);
}

void SingleInstance::resumeAnswering()
{
    QFile::remove(handOverMark());
    const QMutexLocker locker(&m_mutex);
    m_handedOver = false;
}

void SingleInstance::listen()
{
    const QString path = m_folder + u'/' + raiseSocketName(m_name);
    QSemaphore listening;
    // Later starts are answered on a thread of their own. The main thread
    // may be busy for a long while (a partner tried at start-up, a page
    // built on a loaded machine), and a later start must not take that for
    // an instance that does not answer; a stopped process answers on no
    // thread. The message itself reaches the main thread through its event
    // loop, once it is free.
    m_answering.reset(QThread::create([this, path, &listening] {
        QLocalServer server;
        // The lock is this instance's, and with it the name: a socket still
        // there was left by a first instance that ended without removing it.
        QLocalServer::removeServer(path);
        if (!server.listen(path))
            qWarning("Later starts cannot reach this instance: %s", qPrintable(server.errorString()));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this, &server] {
            while (QLocalSocket *socket = server.nextPendingConnection())
                answer(socket);
        });
        QObject answerer;
        m_answerer = &answerer;
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, &answerer, [this] { beat(); });
        m_heartbeat = &heartbeat;
        listening.release();
        QEventLoop loop;
        loop.exec();
        m_heartbeat = nullptr;
        m_answerer = nullptr;
    }));
    m_answering->setObjectName(u"Later starts"_s);
    m_answering->start();
    listening.acquire();
}

void SingleInstance::answer(QLocalSocket *socket)
{
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that sends no whole message within the time a later start
    // waits is dropped.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, drop);
    deadline->start(m_raiseTimeout);
    const auto readMessage = [this, socket, deadline, drop] {
        quint32 size = 0;
        // One message a connection: what follows the first is not read.
        if (!deadline->isActive() || socket->state() != QLocalSocket::ConnectedState
            || socket->bytesAvailable() < qint64(sizeof size))
            return;
        socket->peek(reinterpret_cast<char *>(&size), sizeof size);
        size = qFromBigEndian(size);
        if (size > messageLimit)
            return drop();
        if (socket->bytesAvailable() < qint64(sizeof size + size))
            return;
        deadline->stop();
        socket->skip(sizeof size);
        take(socket, socket->read(size));
    };
    connect(socket, &QLocalSocket::readyRead, socket, readMessage);
    readMessage();
}

SingleInstance::Raise SingleInstance::raiseFirstInstance()
{
    if (!hasFolder())
        return Raise::Unanswered;
    if (m_leftToUpdate)
        return Raise::Updating;
    return sendRaise(IfNotListening::TryAgain, m_raiseTimeout).raise;
}

SingleInstance::Exchange SingleInstance::sendRaise(IfNotListening ifNotListening, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    const auto remaining = [&deadline] { return int(deadline.remainingTime()); };
    const QString path = m_folder + u'/' + raiseSocketName(m_name);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(remaining()))
            break;
        if (ifNotListening == IfNotListening::GiveUp || deadline.hasExpired())
            return {};
        // Nobody listens: the first instance is about to, or it has ended or
        // crashed since this start found the lock held. A lock let go
        // meanwhile is this start's at once, not once the time-out is over;
        // one left to an update is waited for as one handed over.
        lock();
        if (isPrimaryInstance())
            return {};
        if (m_leftToUpdate)
            return {Raise::Updating, false};
        QThread::msleep(std::min(20, remaining()));
    }
    // Only a wait that runs out is no answer. One that hangs up without a
    // last answer, also while the message goes, is ending: it closes the
    // channel on its way out, or is gone.
    const auto failed = [&socket, &deadline]() -> Exchange {
        const bool silent = deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState;
        return {silent ? Raise::Unanswered : Raise::Ending, true};
    };
    QByteArray frame(sizeof(quint32), '\0');
    qToBigEndian(quint32(sizeof raiseMessage - 1), frame.data());
    frame.append(raiseMessage);
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return failed();
    }
    // Only the first instance's answers count: the socket of one that is
    // stopped takes the message all the same. While it keeps the raise it
    // says so every heartbeat, and the wait for its last answer goes on.
    for (;;) {
        while (socket.bytesAvailable() < 1) {
            if (!socket.waitForReadyRead(remaining()))
                return failed();
        }
        char answer = 0;
        if (!socket.getChar(&answer))
            return {Raise::Unanswered, true};
        switch (answer) {
        case instanceWaiting:
            deadline.setRemainingTime(timeout);
            continue;
        case instanceAcknowledgement:
            return {Raise::Raised, true, true};
        case instanceEnding:
            return {Raise::Ending, true, true};
        case instanceUpdating:
            return {Raise::Updating, true, true};
        case instanceDeclined:
            return {Raise::Declined, true, true};
        default:
            return {Raise::Unanswered, true};
        }
    }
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
