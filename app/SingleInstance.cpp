#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtEndian>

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

SingleInstance::SingleInstance(const QString &key, std::chrono::milliseconds raiseTimeout, Start start)
    : m_raiseTimeout(raiseTimeout)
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
    // it is answered all the same, though it waits for no acknowledgement.
    connect(m_application.get(), &KDSingleApplication::messageReceived, this,
            [this](const QByteArray &message) { keep(message); });
    listen();
}

SingleInstance::TakeOver SingleInstance::takeOver(std::chrono::milliseconds wait)
{
    if (!hasFolder())
        return TakeOver::Held;
    const QDeadlineTimer deadline(wait);
    for (;;) {
        if (!isPrimaryInstance())
            lock();
        if (isPrimaryInstance())
            return TakeOver::Taken;
        // An update handed over holds the wait for as long as its mark does:
        // the updated program takes the lock once the helper has applied it.
        if (deadline.hasExpired() && !m_leftToUpdate)
            return TakeOver::Held;
        // Two starts while the first one ends both wait for it; the one that
        // finds the other in its place would otherwise wait out its time
        // and report an instance that does not answer, though one runs. An
        // instance that takes the lock is asked once it listens: in between,
        // and once the ending one has stopped listening, nobody answers and
        // the wait goes on.
        if (sendRaise(IfNotListening::GiveUp) == Raise::Raised)
            return TakeOver::Raised;
        QThread::msleep(deadline.hasExpired() ? 50 : std::min<qint64>(50, deadline.remainingTime()));
    }
}

bool SingleInstance::updateInFlight() const
{
    if (m_start == Start::AfterUpdate)
        return false;
    const QFileInfo mark(handOverMark());
    if (!mark.exists())
        return false;
    // The mark of an update whose program never came (its helper failed to
    // start it) would hold every start for good: past the longest wait for
    // that program it is stale, as is one from a clock set back since.
    const qint64 age = mark.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= 0 && age <= updateHandOverWait.count())
        return true;
    QFile::remove(mark.filePath());
    return false;
}

QString SingleInstance::handOverMark() const
{
    return m_folder + u'/' + handOverMarkName(m_name);
}

bool SingleInstance::isEnding()
{
    if (!m_ending && m_endRequested && m_endRequested()) {
        m_ending = true;
        dropKept();
    }
    return m_ending;
}

void SingleInstance::dropKept()
{
    // A raise passed on with the handover is the updated program's to act on.
    if (!m_handedOver && m_kept.contains(QByteArray(raiseMessage)))
        m_raiseOwed = true;
    m_kept.clear();
}

char SingleInstance::keep(const QByteArray &message)
{
    {
        const QMutexLocker locker(&m_mutex);
        // Once handed over, the updated program comes whether this instance
        // is ending or not.
        const bool ending = isEnding();
        if (m_handedOver)
            return instanceUpdating;
        if (ending)
            return instanceEnding;
        m_kept.append(message);
    }
    QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
    return instanceAcknowledgement;
}

void SingleInstance::deliver()
{
    if (!m_delivering)
        return;
    QList<QByteArray> messages;
    {
        const QMutexLocker locker(&m_mutex);
        // A raise acted on now would bring forward a window about to go.
        if (isEnding())
            return;
        messages.swap(m_kept);
    }
    const int raises = int(messages.count(QByteArray(raiseMessage)));
    // A raise is served once the window has come forward and the program has
    // gone on running: until this turn of the event loop is over. Input that
    // waited on a busy main thread alongside it (the user's Exit, clicked
    // before the start that asked) is acted on in this turn.
    m_raisesInService += raises;
    for (const QByteArray &message : std::as_const(messages))
        Q_EMIT messageReceived(message);
    if (raises > 0)
        QMetaObject::invokeMethod(this, [this, raises] { m_raisesInService -= raises; }, Qt::QueuedConnection);
}

void SingleInstance::deliverMessages()
{
    m_delivering = true;
    QMetaObject::invokeMethod(this, &SingleInstance::deliver, Qt::QueuedConnection);
}

void SingleInstance::stopAnswering()
{
    const QMutexLocker locker(&m_mutex);
    m_ending = true;
    dropKept();
}

bool SingleInstance::owesARaise()
{
    const QMutexLocker locker(&m_mutex);
    if (m_endRequested && m_endRequested())
        return false;
    return m_raiseOwed || m_raisesInService > 0 || (!m_handedOver && m_kept.contains(QByteArray(raiseMessage)));
}

void SingleInstance::setEndRequested(bool (*requested)())
{
    const QMutexLocker locker(&m_mutex);
    m_endRequested = requested;
}

bool SingleInstance::handOver(bool shown)
{
    // Made before any later start is told to wait for the updated program,
    // and before this instance lets go of the lock.
    QFile mark(handOverMark());
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qWarning("A start while the update is applied may run the version it replaces: %s",
                 qPrintable(mark.errorString()));
    mark.close();
    const QMutexLocker locker(&m_mutex);
    m_handedOver = true;
    return shown || m_kept.contains(QByteArray(raiseMessage));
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
        listening.release();
        QEventLoop loop;
        loop.exec();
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
    QTimer::singleShot(m_raiseTimeout, socket, drop);
    const auto readMessage = [this, socket, drop] {
        quint32 size = 0;
        // One message a connection: what follows the first is not read.
        if (socket->state() != QLocalSocket::ConnectedState || socket->bytesAvailable() < qint64(sizeof size))
            return;
        socket->peek(reinterpret_cast<char *>(&size), sizeof size);
        size = qFromBigEndian(size);
        if (size > messageLimit)
            return drop();
        if (socket->bytesAvailable() < qint64(sizeof size + size))
            return;
        socket->skip(sizeof size);
        // Acknowledged only once kept: the later start ends on this answer.
        const char reply = keep(socket->read(size));
        socket->write(&reply, 1);
        socket->disconnectFromServer();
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
    return sendRaise(IfNotListening::TryAgain);
}

SingleInstance::Raise SingleInstance::sendRaise(IfNotListening ifNotListening)
{
    const QDeadlineTimer deadline(m_raiseTimeout);
    const auto remaining = [&deadline] { return int(deadline.remainingTime()); };
    const QString path = m_folder + u'/' + raiseSocketName(m_name);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(remaining()))
            break;
        if (ifNotListening == IfNotListening::GiveUp || deadline.hasExpired())
            return Raise::Unanswered;
        QThread::msleep(std::min(20, remaining()));
    }
    QByteArray frame(sizeof(quint32), '\0');
    qToBigEndian(quint32(sizeof raiseMessage - 1), frame.data());
    frame.append(raiseMessage);
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return Raise::Unanswered;
    }
    // Only the first instance's answer counts: the socket of one that is
    // stopped takes the message all the same.
    while (socket.bytesAvailable() < 1) {
        // One that hangs up on a whole message is ending: it closes the
        // channel on its way out.
        if (!socket.waitForReadyRead(remaining()))
            return socket.state() == QLocalSocket::UnconnectedState ? Raise::Ending : Raise::Unanswered;
    }
    char answer = 0;
    if (!socket.getChar(&answer))
        return Raise::Unanswered;
    switch (answer) {
    case instanceAcknowledgement:
        return Raise::Raised;
    case instanceEnding:
        return Raise::Ending;
    case instanceUpdating:
        return Raise::Updating;
    default:
        return Raise::Unanswered;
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
