// The pieces main puts together: the single-instance key that keeps one
// program per install (the file as launched names it, wherever the file is
// by now), the private folder its lock lives in (never one another user
// holds, and never so deep that a socket's path passes its limit; a later
// start finds the first under any of its names, and one that finds no
// folder gives the reason); the rule a later start relies on: its raise is
// answered at once and kept, and served only once the first instance has
// acted on it and run on for a grace after it, the thread that answers
// sleeping while no start waits; an instance that ends before (told to, by
// a signal from the moment it arrives, or gone) leaves its place to the
// start, which then takes the lock (at once when nobody listens any more)
// or raises another start that took it first; one that hands its place to
// an updated program has later starts wait for that program, never taking
// the lock meanwhile, also past their own wait, and only until the helper is
// done, never before it runs; the user's choice to end ends the starts that
// waited, also the answer to the box of an update at start-up whose helper
// could not be started; and the bounds on what the first reads; the
// auto-start entry (a path with blanks must start this program
// and no other), the update timer that must not start a second look while
// one runs, and the fonts; what the page is made of is made in slices with
// the event loop served between them.
#include "app/AutoStart.h"
#include "app/InstanceWindow.h"
#include "app/ProcessIdentity.h"
#include "app/SingleInstance.h"
#include "app/SlicedIncubationController.h"
#include "app/Startup.h"
#include "app/UnixSignalHandler.h"
#include "resources/ApplicationFonts.h"
#include "tests/support/Await.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestMain.h"
#include "toolbox/AutoUpdating/ApplicationUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/vpk/StartupUpdater.h"
#include "toolbox/vpkc/vpkc.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlIncubator>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Records the looks it is asked for; busy only when the test says so.
class RecordingUpdater : public ApplicationUpdater
{
public:
    QCoro::Task<void> check(bool downloadIfFound) override
    {
        checks << downloadIfFound;
        co_return;
    }
    QCoro::Task<void> launch(LaunchOptions) override { co_return; }
    void setBusy(bool busy) { Q_EMIT busyChanged(busy); }

    QList<bool> checks;
};

// A user id that is not the test's.
constexpr uid_t otherUser = 65534;

// Qt's permission flags of a Unix mode such as 0750 (the user's are the owner's).
QFile::Permissions modeFlags(int mode)
{
    const int owner = (mode >> 6) & 7;
    return QFile::Permissions::fromInt((owner << 12) | (owner << 8) | (((mode >> 3) & 7) << 4) | (mode & 7));
}

// Sets an environment variable (unsets it for a null value) until the
// returned guard goes.
auto setVariable(const char *name, const QString &value)
{
    const std::optional<QByteArray> previous =
        qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
    return qScopeGuard([name, previous] {
        if (previous)
            qputenv(name, *previous);
        else
            qunsetenv(name);
    });
}

// The n-th name of the user's own folder in the temporary folder.
QString ownFolderName(qsizetype n)
{
    const QString base = QDir::tempPath() + u"/tolvane-"_s + QString::number(::geteuid());
    return n == 0 ? base : base + u'-' + QString::number(n);
}

// Puts something at a name of the own folder before the program comes:
// "foreign", a folder of another user's; "link", a link to a private folder
// of this user's; "file", a file; "open", this user's folder open to others.
bool takeName(const QString &path, const QString &how, const QString &privateFolder)
{
    if (how == u"foreign"_s)
        return QDir().mkdir(path) && ::chown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
    if (how == u"link"_s)
        return QFile::link(privateFolder, path);
    if (how == u"file"_s) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    return QDir().mkdir(path) && QFile::setPermissions(path, modeFlags(0755));
}

// Raise time-outs. An exchange that must go through gets the long one, a
// loaded machine's room for connecting, writing and the other side's turn,
// and longer than a test waits for a peer to be dropped, so that a drop
// within that wait is never the time-out's. One that the time-out is meant
// to end gets the short one: no load makes a stopped or silent peer speak.
constexpr std::chrono::milliseconds longTimeout(30000);
constexpr std::chrono::milliseconds shortTimeout(300);

// A first instance in a thread of its own, as another process would hold
// one: its event loop runs, or is held (as a main thread busy with other
// work) until the test lets it go. It records the messages it hears, from
// the start (as the program does once its window is made) or once the test
// says so.
class FirstInstance : public QThread
{
public:
    enum class Receiving { FromTheStart, WhenTold };

    FirstInstance(const QString &key, bool held, std::chrono::milliseconds raiseTimeout,
                  Receiving receiving = Receiving::FromTheStart)
        : m_key(key)
        , m_held(held)
        , m_raiseTimeout(raiseTimeout)
        , m_receiving(receiving)
    {
        start();
    }
    ~FirstInstance() override
    {
        letGo();
        quit();
        wait();
    }

    bool waitUntilReady() { return m_ready.tryAcquire(1, 30000); }
    bool isPrimary() const { return m_primary; }
    void letGo() { m_release.release(); }
    QList<QByteArray> messages() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_messages;
    }
    // Runs on the instance's thread and returns once it ran there: what the
    // thread was given to do before is done.
    bool onItsThread(const std::function<void(SingleInstance &)> &step)
    {
        SingleInstance *instance = m_instance;
        return instance && QMetaObject::invokeMethod(instance, [instance, step] { step(*instance); },
                                                     Qt::BlockingQueuedConnection);
    }
    // As the program does when it is told to end (on its main thread).
    bool stopAnswering()
    {
        return onItsThread([](SingleInstance &instance) { instance.stopAnswering(); });
    }

protected:
    void run() override
    {
        SingleInstance instance(m_key, m_raiseTimeout);
        QObject::connect(&instance, &SingleInstance::messageReceived, &instance, [this](const QByteArray &message) {
            const QMutexLocker locker(&m_mutex);
            m_messages << message;
        });
        if (m_receiving == Receiving::FromTheStart)
            instance.deliverMessages();
        m_primary = instance.isPrimaryInstance();
        m_instance = &instance;
        m_ready.release();
        if (m_held)
            m_release.acquire();
        exec();
        m_instance = nullptr;
    }

private:
    const QString m_key;
    const bool m_held;
    const std::chrono::milliseconds m_raiseTimeout;
    const Receiving m_receiving;
    std::atomic<bool> m_primary = false;
    std::atomic<SingleInstance *> m_instance = nullptr;
    QSemaphore m_ready;
    QSemaphore m_release;
    mutable QMutex m_mutex;
    QList<QByteArray> m_messages;
};

// A later start in a thread of its own, as another process would make one:
// it asks the first instance to come forward and, told that it is ending or
// being updated, waits to take its place (see SingleInstance::takeOver), at
// most `wait` for an ending one. Should it take it, it records the messages
// it hears, as the program does once its window is made.
class LaterStart : public QThread
{
public:
    explicit LaterStart(const QString &key, std::chrono::milliseconds wait = longTimeout,
                        SingleInstance::Start kind = SingleInstance::Start::Plain,
                        std::chrono::milliseconds raiseTimeout = longTimeout)
        : m_key(key)
        , m_wait(wait)
        , m_kind(kind)
        , m_raiseTimeout(raiseTimeout)
    {
        start();
    }
    ~LaterStart() override
    {
        quit();
        wait();
    }

    // What its raise came to, once it has; nothing while it waits.
    std::optional<SingleInstance::Raise> raise() const
    {
        return m_raised.available() > 0 ? std::optional(m_raise.load()) : std::nullopt;
    }
    // What its wait for the lock came to, once it has.
    std::optional<SingleInstance::TakeOver> takeOver() const
    {
        return m_tookOver.available() > 0 ? std::optional(m_takeOver.load()) : std::nullopt;
    }
    // Still asking, or waiting for the lock.
    bool isWaiting() const { return m_tookOver.available() == 0; }
    // How long its raise and the wait for the lock took, once they are over.
    qint64 waited() const { return m_waited; }
    QList<QByteArray> messages() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_messages;
    }

protected:
    void run() override
    {
        SingleInstance instance(m_key, m_raiseTimeout, m_kind);
        QElapsedTimer waiting;
        waiting.start();
        m_raise = instance.raiseFirstInstance();
        m_raised.release();
        switch (m_raise) {
        case SingleInstance::Raise::Ending:
        case SingleInstance::Raise::Updating:
            m_takeOver = instance.takeOver(m_wait, m_raise);
            break;
        case SingleInstance::Raise::Declined:
            m_takeOver = SingleInstance::TakeOver::Declined;
            break;
        case SingleInstance::Raise::Unanswered:
            // As the program does: the lock may have been let go meanwhile.
            m_takeOver = instance.takeOver(0ms);
            break;
        default:
            m_takeOver = SingleInstance::TakeOver::Held;
            break;
        }
        m_waited = waiting.elapsed();
        m_tookOver.release();
        if (m_takeOver != SingleInstance::TakeOver::Taken)
            return;
        QObject::connect(&instance, &SingleInstance::messageReceived, &instance, [this](const QByteArray &message) {
            const QMutexLocker locker(&m_mutex);
            m_messages << message;
        });
        instance.deliverMessages();
        exec();
    }

private:
    const QString m_key;
    const std::chrono::milliseconds m_wait;
    const SingleInstance::Start m_kind;
    const std::chrono::milliseconds m_raiseTimeout;
    std::atomic<qint64> m_waited = 0;
    std::atomic<SingleInstance::Raise> m_raise = SingleInstance::Raise::Unanswered;
    std::atomic<SingleInstance::TakeOver> m_takeOver = SingleInstance::TakeOver::Held;
    QSemaphore m_raised;
    QSemaphore m_tookOver;
    mutable QMutex m_mutex;
    QList<QByteArray> m_messages;
};

// A later start's raise on a connection of the test's own, to the first
// instance in this test's runtime folder: the test reads the answers as they
// come.
class RaiseConnection
{
public:
    explicit RaiseConnection(const QByteArray &message = QByteArray(raiseMessage))
    {
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QStringList channels = QDir(folder).entryList({u"raise-*"_s}, QDir::System);
        if (channels.size() != 1)
            return;
        m_socket.connectToServer(folder + u'/' + channels.first());
        if (!m_socket.waitForConnected(5000))
            return;
        QByteArray frame(sizeof(quint32), '\0');
        qToBigEndian(quint32(message.size()), frame.data());
        m_socket.write(frame + message);
        m_sent = m_socket.waitForBytesWritten(5000);
    }

    bool sent() const { return m_sent; }
    // Waits (in the event loop) for the first answer other than "waiting",
    // or for the connection to close; the answer, 0 when it closed with none.
    char lastAnswer()
    {
        char answer = 0;
        tvtest::waitUntil(
            [&] {
                m_socket.waitForReadyRead(10);
                while (m_socket.getChar(&answer)) {
                    if (answer != instanceWaiting)
                        return true;
                    ++m_waiting;
                }
                answer = 0;
                return m_socket.state() == QLocalSocket::UnconnectedState;
            },
            30s);
        return answer;
    }
    // Waits for the instance to say that it keeps the raise, on the socket
    // alone: this thread's events wait meanwhile, as a busy main thread's do.
    bool waitUntilKept()
    {
        for (QDeadlineTimer deadline(10s); waitingAnswers() == 0;) {
            if (!m_socket.waitForReadyRead(int(deadline.remainingTime())))
                return false;
        }
        return true;
    }
    // How many times the instance said it keeps the raise, so far.
    int waitingAnswers()
    {
        char answer = 0;
        while (m_socket.peek(&answer, 1) == 1 && answer == instanceWaiting) {
            m_socket.getChar(&answer);
            ++m_waiting;
        }
        return m_waiting;
    }

private:
    QLocalSocket m_socket;
    bool m_sent = false;
    int m_waiting = 0;
};

// A first instance of `key` hands over to an update and ends, leaving the
// mark that names the helper's process (0: one not known). False when it
// was no first instance.
// The boot id of a boot other than this one.
const QByteArray anEarlierBoot = QByteArrayLiteral("0b1d7c5e-4f2a-4c3b-9d8e-7f6a5b4c3d2e");

// Makes the mark at `path` name another boot than this one, or (`boot`
// empty) none, as an earlier version's did.
bool markWithBoot(const QString &path, const QByteArray &boot)
{
    QFile mark(path);
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = mark.readAll();
    mark.close();
    if (!content.contains(bootId()))
        return false;
    content.replace(boot.isEmpty() ? ' ' + bootId() : bootId(), boot);
    return mark.open(QIODevice::WriteOnly) && mark.write(content) == content.size();
}

bool handedOverTo(const QString &key, qint64 helper)
{
    SingleInstance first(key, longTimeout);
    if (!first.isPrimaryInstance())
        return false;
    first.handOver();
    first.helperStarted(helper);
    return true;
}

// The raise channel of a lock's holder, put in place of its own: it gives
// the raises the replies in turn, one a connection, and then stands still.
// It takes the later raises and says nothing, as the socket of a program
// stopped (SIGSTOP, a debugger) does; or it stops listening and the lock
// stays held, as by a program stuck in its end. It may be quiet for a while
// first, as a program just started on a loaded PC: before it listens, or
// before a reply.
class ScriptedChannel : public QThread
{
public:
    enum class Then { TakesRaisesSilently, StopsListening };
    struct Reply {
        char answer = 0; // 0: it hangs up without one
        std::chrono::milliseconds after = std::chrono::milliseconds::zero();
    };

    ScriptedChannel(const QString &path, const QList<Reply> &replies, Then then,
                    std::chrono::milliseconds listensAfter = std::chrono::milliseconds::zero())
        : m_path(path)
        , m_replies(replies)
        , m_then(then)
        , m_listensAfter(listensAfter)
    {
        start();
    }
    ~ScriptedChannel() override
    {
        m_stop = true;
        wait();
    }

    bool waitUntilListening() { return m_ready.tryAcquire(1, 30000) && m_listening; }

protected:
    void run() override
    {
        QThread::msleep(m_listensAfter.count());
        QLocalServer server;
        m_listening = server.listen(m_path);
        m_ready.release();
        qsizetype replied = 0;
        while (!m_stop) {
            if (!server.isListening()) {
                QThread::msleep(20);
                continue;
            }
            server.waitForNewConnection(20);
            while (QLocalSocket *socket = server.nextPendingConnection()) {
                if (replied == m_replies.size())
                    continue;
                const Reply reply = m_replies.at(replied++);
                QThread::msleep(reply.after.count());
                if (reply.answer == 0) {
                    socket->abort();
                } else {
                    socket->write(&reply.answer, 1);
                    socket->waitForBytesWritten(5000);
                }
                if (replied == m_replies.size() && m_then == Then::StopsListening)
                    server.close();
            }
        }
    }

private:
    const QString m_path;
    const QList<Reply> m_replies;
    const Then m_then;
    const std::chrono::milliseconds m_listensAfter;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_listening = false;
    QSemaphore m_ready;
};

// The raise channel of the first instance of this test's runtime folder,
// taken away for a test's own to be put at its path; empty when there is
// none.
QString takeAwayRaiseChannel()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QStringList channels = QDir(folder).entryList({u"raise-*"_s}, QDir::System);
    const QString channel = channels.size() == 1 ? folder + u'/' + channels.first() : QString();
    return !channel.isEmpty() && QFile::remove(channel) ? channel : QString();
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

Q_DECLARE_METATYPE(ScriptedChannel::Reply)
Q_DECLARE_METATYPE(ScriptedChannel::Then)
Q_DECLARE_METATYPE(SingleInstance::Start)

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(u"Tolvane Integration"_s);
    }

    // A test's instances are all of this one process: a mark an earlier one
    // left (of a hand-over naming this process, of a user's answer given
    // after this process began) would hold them all back.
    void init()
    {
        QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        for (const QString &mark : runtime.entryList({u"handover-*"_s, u"declined-*"_s}, QDir::Files))
            QVERIFY(runtime.remove(mark));
    }

    void instanceKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");

        // The files do not exist, so their absolute paths are hashed.
        QTest::newRow("absolute path when there is no canonical one")
            << u"/nonexistent/Dir/Tolvane Integration.exe"_s << u"Tolvane Integration_1d1cdf48"_s;
        QTest::newRow("letter case changes the name, not the hash")
            << u"/NONEXISTENT/DIR/tolvane integration.exe"_s << u"tolvane integration_1d1cdf48"_s;
        QTest::newRow("complete base name keeps its inner dots")
            << u"/nonexistent/tv.1.13.exe"_s << u"tv.1.13_31e44613"_s;
        QTest::newRow("non-ASCII path hashed as UTF-8")
            << u"/nonexistent/Ärzte/Tolvane.exe"_s << u"Tolvane_102d81f9"_s;
    }

    void instanceKey()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);

        QCOMPARE(::instanceKey(path), key);
    }

    // Two names of one file are one instance; two copies are two.
    void instanceKeyFollowsTheCanonicalPath()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(u"Program/tolvane-integration"_s);
        const QString copy = folder.filePath(u"Copy/tolvane-integration"_s);
        QVERIFY(QDir().mkpath(folder.filePath(u"Program"_s)));
        QVERIFY(QDir().mkpath(folder.filePath(u"Copy"_s)));
        for (const QString &path : {program, copy}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(program, folder.filePath(u"link"_s)));

        QCOMPARE(::instanceKey(folder.filePath(u"link"_s)), ::instanceKey(program));
        QCOMPARE(::instanceKey(folder.filePath(u"Copy/../Program/tolvane-integration"_s)), ::instanceKey(program));
        QVERIFY(::instanceKey(copy) != ::instanceKey(program));
        QVERIFY(::instanceKey(program).startsWith(u"tolvane-integration_"_s));
    }

    // The runtime folder only when it is the user's alone and shallow enough
    // for the sockets; otherwise a folder of the user's own in the temporary
    // folder, made private: never the temporary folder itself, and never a
    // name that another user, a link or a file holds.
    void instanceFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "<unset>", or a folder below the scratch folder
        QTest::addColumn<int>("permissions"); // of that folder; 0: a link to a private one
        QTest::addColumn<QStringList>("taken"); // what lies at the own folder's first names
        QTest::addColumn<int>("expected"); // -1: the runtime folder; else which of the own folder's names

        const QString unset = u"<unset>"_s;
        QTest::newRow("private runtime folder") << u"run"_s << 0700 << QStringList() << -1;
        QTest::newRow("runtime folder open to others") << u"run"_s << 0755 << QStringList() << 0;
        QTest::newRow("runtime folder open to the group") << u"run"_s << 0710 << QStringList() << 0;
        QTest::newRow("runtime folder is a link") << u"run"_s << 0 << QStringList() << 0;
        QTest::newRow("runtime folder missing") << u"missing"_s << -1 << QStringList() << 0;
        QTest::newRow("no runtime folder") << unset << -1 << QStringList() << 0;
        // Not even the key's hash would fit in a socket's path there.
        QTest::newRow("runtime folder too deep") << u"deep/"_s + QString(100, u'd') << 0700 << QStringList() << 0;
        QTest::newRow("own folder open to others is closed") << unset << -1 << QStringList{u"open"_s} << 0;
        QTest::newRow("own name held by another user") << unset << -1 << QStringList{u"foreign"_s} << 1;
        QTest::newRow("own name is a link") << unset << -1 << QStringList{u"link"_s} << 1;
        QTest::newRow("own name is a file") << unset << -1 << QStringList{u"file"_s} << 1;
        QTest::newRow("two own names taken") << unset << -1 << QStringList{u"foreign"_s, u"link"_s} << 2;
    }

    void instanceFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(int, permissions);
        QFETCH(QStringList, taken);
        QFETCH(int, expected);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.filePath(runtime);
        const QString privateFolder = scratch.filePath(u"private"_s);
        QVERIFY(QDir().mkpath(privateFolder));
        QVERIFY(QFile::setPermissions(privateFolder, modeFlags(0700)));
        if (permissions > 0) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(QFile::setPermissions(path, modeFlags(permissions)));
        } else if (permissions == 0) {
            QVERIFY(QFile::link(privateFolder, path));
        }
        const auto restoreRuntime = setVariable("XDG_RUNTIME_DIR", runtime == u"<unset>"_s ? QString() : path);
        const QString temporary = scratch.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));
        const auto restoreTemporary = setVariable("TMPDIR", temporary);
        for (qsizetype n = 0; n < taken.size(); ++n)
            QVERIFY2(takeName(ownFolderName(n), taken.at(n), privateFolder), qPrintable(taken.at(n)));

        const QString folder = ::instanceFolder(u"tolvane-integration_1d1cdf48"_s).value_or(QString());
        QCOMPARE(folder, expected < 0 ? path : ownFolderName(expected));
        const QFileInfo info(folder);
        QVERIFY(!info.isSymLink());
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(info.permissions() & QFile::Permissions::fromInt(0x7777),
                 modeFlags(expected < 0 ? permissions : 0700));
        // The temporary folder itself gets nothing.
        QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
                 expected < 0 ? taken.size() : std::max<qsizetype>(taken.size(), expected + 1));
    }

    // With no folder of the user's own to be had there is no instance: no
    // lock, no socket, no raise, and the reason is given in words for the
    // user.
    void noFolderOfItsOwnNoInstance_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause"); // %1: the temporary folder; %2: the own folder's first name

        QTest::newRow("temporary folder is a file")
            << u"file"_s << u"The temporary folder %1 is missing or not a folder."_s;
        QTest::newRow("every own name held by another user")
            << u"taken"_s
            << u"Every one of the 16 names from %2 to %2-15 is another user's folder, a link or a file."_s;
        QTest::newRow("temporary folder read-only")
            << u"read-only"_s << u"The folder %2 cannot be made: Read-only file system."_s;
        // Not even in /tmp would the hash fit beside a session's id this long.
        QTest::newRow("session's id too long")
            << u"session"_s
            << u"Even in /tmp a socket's path would pass the 106 bytes it may have: the login name or the "
               "session's id is too long."_s;
    }

    void noFolderOfItsOwnNoInstance()
    {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString temporary = scratch.filePath(u"tmp"_s);
        if (how == u"file"_s) {
            QFile file(temporary);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(temporary));
        }
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        if (how == u"read-only"_s) {
            readOnly.emplace(temporary);
            QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        }
        const auto restoreRuntime = setVariable("XDG_RUNTIME_DIR", QString());
        const auto restoreTemporary = setVariable("TMPDIR", temporary);
        const auto restoreSession = setVariable("XDG_SESSION_ID", how == u"session"_s ? QString(100, u's') : QString());
        for (int n = 0; how == u"taken"_s && n < 16; ++n)
            QVERIFY(takeName(ownFolderName(n), u"foreign"_s, QString()));

        const QString key = u"tolvane-integration_1d1cdf48"_s;
        const std::expected<QString, QString> folder = ::instanceFolder(key);
        QVERIFY(!folder);
        QCOMPARE(folder.error(), cause.replace(u"%1"_s, temporary).replace(u"%2"_s, ownFolderName(0)));
        SingleInstance instance(key);
        QVERIFY(!instance.hasFolder());
        QCOMPARE(instance.folderError(), folder.error());
        QVERIFY(!instance.isPrimaryInstance());
        QCOMPARE(instance.raiseFirstInstance(), SingleInstance::Raise::Unanswered);
        QCOMPARE(instance.takeOver(0ms), SingleInstance::TakeOver::Held);
    }

    // A temporary folder too deep for the key's sockets under each of the
    // own folder's names gives way to /tmp, where the own folder is made
    // as anywhere else and a later start finds the first; one that is deep
    // but not too deep keeps them. So does one that is not there at all (a
    // session's folder removed since): nothing is made in its place.
    void aTemporaryFolderTooDeepOrMissingGivesWayToTmp_data()
    {
        QTest::addColumn<int>("depth"); // characters of the temporary folder's path
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("inTmp");

        QTest::newRow("deep enough for the sockets") << 50 << true << false;
        QTest::newRow("too deep for the sockets") << 75 << true << true;
        QTest::newRow("missing") << 50 << false << true;
    }

    void aTemporaryFolderTooDeepOrMissingGivesWayToTmp()
    {
        QFETCH(int, depth);
        QFETCH(bool, exists);
        QFETCH(bool, inTmp);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        QVERIFY(scratch.path().size() < depth - 10);
        const QString temporary = scratch.path() + u'/' + QString(depth - scratch.path().size() - 1, u't');
        QCOMPARE(temporary.size(), depth);
        if (exists)
            QVERIFY(QDir().mkpath(temporary));
        const auto restoreRuntime = setVariable("XDG_RUNTIME_DIR", QString());
        const auto restoreTemporary = setVariable("TMPDIR", temporary);
        // /tmp is every process's: a key of this process's own.
        const QString key = u"deep-test_%1"_s.arg(qlonglong(QCoreApplication::applicationPid()), 8, 16, QChar(u'0'));

        const QString folder = ::instanceFolder(key).value_or(QString());
        const QFileInfo info(folder);
        const QString own = u"tolvane-"_s + QString::number(::geteuid());
        QCOMPARE(info.absolutePath(), inTmp ? u"/tmp"_s : temporary);
        QVERIFY2(QRegularExpression(u"^%1(-([1-9]|1[0-5]))?$"_s.arg(own)).match(info.fileName()).hasMatch(),
                 qPrintable(folder));
        QVERIFY(info.isDir() && !info.isSymLink());
        QCOMPARE(info.ownerId(), ::geteuid());
        QCOMPARE(info.permissions() & QFile::Permissions::fromInt(0x7777), modeFlags(0700));
        if (inTmp)
            QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QFileInfo::exists(temporary), exists);

        FirstInstance first(key, false, longTimeout);
        QVERIFY(first.waitUntilReady());
        QVERIFY(first.isPrimary());
        // The folder in /tmp is shared with the other tests' programs.
        QCOMPARE(QDir(folder).entryList({u"*-"_s + key + u".lock"_s}, QDir::Files).size(), 1);
        for (const QString &socket : QDir(folder).entryList(QDir::System))
            QVERIFY2(QFile::encodeName(folder + u'/' + socket).size() <= socketPathLimit, qPrintable(socket));
        SingleInstance second(key, longTimeout);
        QVERIFY(second.hasFolder());
        QVERIFY(!second.isPrimaryInstance());
        QCOMPARE(second.raiseFirstInstance(), SingleInstance::Raise::Raised);
        // A later start whose temporary folder is there again still finds
        // the first in /tmp.
        if (!exists) {
            QVERIFY(QDir().mkpath(temporary));
            SingleInstance third(key, longTimeout);
            QVERIFY(!third.isPrimaryInstance());
            QCOMPARE(third.raiseFirstInstance(), SingleInstance::Raise::Raised);
        }
    }

    // Another user who held the own folder's first names when the first
    // instance started, and has let them go since, makes no second instance:
    // a later start looks under every name that is a private folder of the
    // user's own and finds the first instance wherever it runs, also when
    // it is stopped. A folder of the user's own with no instance running in
    // it, and an instance of another session of the user's, are passed over.
    void aLaterStartFindsTheFirstUnderAnyName_data()
    {
        QTest::addColumn<int>("settled"); // the name the first instance settles in
        QTest::addColumn<QString>("first"); // "running", "stopped" or "ended"
        QTest::addColumn<bool>("otherSession");
        QTest::addColumn<int>("expected"); // the name the later start takes
        QTest::addColumn<bool>("primary");

        QTest::newRow("first instance in the second name") << 1 << u"running"_s << false << 1 << false;
        QTest::newRow("first instance in the last name") << 15 << u"running"_s << false << 15 << false;
        QTest::newRow("first instance stopped") << 1 << u"stopped"_s << false << 1 << false;
        QTest::newRow("first instance ended") << 15 << u"ended"_s << false << 0 << true;
        QTest::newRow("another session's instance") << 1 << u"running"_s << true << 0 << true;
    }

    void aLaterStartFindsTheFirstUnderAnyName()
    {
        QFETCH(int, settled);
        QFETCH(QString, first);
        QFETCH(bool, otherSession);
        QFETCH(int, expected);
        QFETCH(bool, primary);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString temporary = scratch.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));
        const auto restoreRuntime = setVariable("XDG_RUNTIME_DIR", QString());
        const auto restoreTemporary = setVariable("TMPDIR", temporary);
        const auto restoreSession = setVariable("XDG_SESSION_ID", u"4"_s);
        for (int n = 0; n < settled; ++n)
            QVERIFY(takeName(ownFolderName(n), u"foreign"_s, QString()));

        const QString key = u"later-test_00000003"_s;
        std::optional<FirstInstance> instance(std::in_place, key, first == u"stopped"_s, longTimeout);
        QVERIFY(instance->waitUntilReady());
        QVERIFY(instance->isPrimary());
        QCOMPARE(QDir(ownFolderName(settled)).entryList({u"*.lock"_s}, QDir::Files).size(), 1);
        if (first == u"ended"_s)
            instance.reset();
        for (int n = 0; n < settled; ++n)
            QVERIFY(QDir().rmdir(ownFolderName(n)));
        const auto laterSession = setVariable("XDG_SESSION_ID", otherSession ? u"5"_s : u"4"_s);

        SingleInstance later(key, longTimeout);
        QCOMPARE(later.isPrimaryInstance(), primary);
        QCOMPARE(::instanceFolder(key).value_or(QString()), ownFolderName(expected));
        if (first != u"running"_s || primary)
            return;
        QCOMPARE(later.raiseFirstInstance(), SingleInstance::Raise::Raised);
        QVERIFY(tvtest::waitUntil([&] { return !instance->messages().isEmpty(); }, 10s));
        QCOMPARE(instance->messages(), QList<QByteArray>{QByteArray(raiseMessage)});
    }

    // A socket's path has at most 106 bytes. In a folder too deep for the
    // whole key the library is given the key's hash and as much of its base
    // name as fits, and listens there; in one too deep for the hash alone
    // the lock goes to the temporary folder. A later start takes the same
    // way and finds the first. (The depths leave room for a login name of
    // up to 13 characters.)
    void socketPathsStayWithinTheLimit_data()
    {
        QTest::addColumn<int>("depth"); // characters of the runtime folder's path
        QTest::addColumn<bool>("inRuntime");
        QTest::addColumn<bool>("cut");

        QTest::newRow("whole key fits") << 40 << true << false;
        QTest::newRow("base name cut") << 70 << true << true;
        QTest::newRow("too deep for the hash") << 100 << false << false;
    }

    void socketPathsStayWithinTheLimit()
    {
        QFETCH(int, depth);
        QFETCH(bool, inRuntime);
        QFETCH(bool, cut);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString runtime = scratch.path() + u'/' + QString(depth - scratch.path().size() - 1, u'r');
        QCOMPARE(runtime.size(), depth);
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, modeFlags(0700)));
        const QString temporary = scratch.filePath(u"tmp"_s);
        QVERIFY(QDir().mkpath(temporary));
        const auto restoreRuntime = setVariable("XDG_RUNTIME_DIR", runtime);
        const auto restoreTemporary = setVariable("TMPDIR", temporary);
        const auto restoreSession = setVariable("XDG_SESSION_ID", QString());

        const QString key = u"tolvane-integration-xxxxxxxxxx_0123abcd"_s;
        SingleInstance first(key);
        QVERIFY(first.isPrimaryInstance());
        const QString folder = inRuntime ? runtime : ownFolderName(0);
        const QStringList locks = QDir(folder).entryList({u"*.lock"_s}, QDir::Files);
        QCOMPARE(locks.size(), 1);
        const QString librarySocket = folder + u'/' + locks.first().chopped(5);
        if (cut) {
            QVERIFY2(librarySocket.endsWith(u"_0123abcd"_s), qPrintable(librarySocket));
            QCOMPARE(librarySocket.size(), socketPathLimit);
        } else {
            QVERIFY2(librarySocket.endsWith(u'-' + key), qPrintable(librarySocket));
        }
        const QStringList sockets = QDir(folder).entryList(QDir::System);
        QCOMPARE(sockets.size(), 2);
        for (const QString &socket : sockets)
            QVERIFY2(QFile::encodeName(folder + u'/' + socket).size() <= socketPathLimit, qPrintable(socket));

        const SingleInstance second(key);
        QVERIFY(second.hasFolder());
        QVERIFY(!second.isPrimaryInstance());
    }

    // A later start counts its raise as done only once the first instance
    // has brought its window forward and run on. One whose thread is busy
    // (held here, as a main thread that tries a slow partner) still answers
    // at once that it keeps the raise, and says so again every second, so
    // that the start waits rather than take it for an instance that does not
    // answer; it hears the message once its thread runs again. One with
    // nothing to act on the message yet (its window is not made) keeps it
    // until it has. A process that is stopped answers on no thread at all
    // (see tst_instance).
    void aRaiseCountsOnlyOnceServed_data()
    {
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("receiving");

        QTest::newRow("first instance free") << false << true;
        QTest::newRow("first instance busy") << true << true;
        QTest::newRow("first instance not receiving yet") << false << false;
    }

    void aRaiseCountsOnlyOnceServed()
    {
        QFETCH(bool, busy);
        QFETCH(bool, receiving);
        const QString key = u"raise-test_00000001"_s;
        FirstInstance first(key, busy, longTimeout,
                            receiving ? FirstInstance::Receiving::FromTheStart : FirstInstance::Receiving::WhenTold);
        QVERIFY(first.waitUntilReady());
        QVERIFY(first.isPrimary());

        // The raise's own time-out is short: only the instance's answers
        // keep the start waiting past it.
        LaterStart second(key);
        if (busy || !receiving) {
            RaiseConnection watcher;
            QVERIFY(watcher.sent());
            QVERIFY(tvtest::waitUntil([&] { return watcher.waitingAnswers() >= 2; }, 10s));
            QVERIFY(!second.raise());
            QCOMPARE(first.messages(), QList<QByteArray>());
            if (busy)
                first.letGo();
            else
                QVERIFY(first.onItsThread([](SingleInstance &instance) { instance.deliverMessages(); }));
            QCOMPARE(watcher.lastAnswer(), instanceAcknowledgement);
        }
        QVERIFY(tvtest::waitUntil([&] { return second.raise().has_value(); }, 30s));
        QCOMPARE(*second.raise(), SingleInstance::Raise::Raised);
        QCOMPARE(first.messages().first(), QByteArray(raiseMessage));
    }

    void aRaiseIsServedOnlyOnceTheProgramRanOn_data()
    {
        QTest::addColumn<QByteArray>("message");
        // What the first instance does once it has the message.
        QTest::addColumn<QString>("then");
        QTest::addColumn<char>("answer"); // 0: the connection closes with no answer

        QTest::newRow("acted on, the program runs on") << QByteArray(raiseMessage) << u"run on"_s
                                                       << instanceAcknowledgement;
        // The user's Exit, clicked before the start while the main thread
        // was busy, is acted on right after the raise.
        QTest::newRow("acted on, then a quit within the grace") << QByteArray(raiseMessage) << u"quit in grace"_s
                                                                << instanceEnding;
        QTest::newRow("ending before a window could act on it") << QByteArray(raiseMessage) << u"quit unshown"_s
                                                                << instanceEnding;
        QTest::newRow("gone before a window could act on it") << QByteArray(raiseMessage) << u"gone"_s << char(0);
        // The update's error box answered Cancel while the start waited.
        QTest::newRow("ended by its user before a window could act on it")
            << QByteArray(raiseMessage) << u"declined"_s << instanceDeclined;
        QTest::newRow("another message") << QByteArray("^BUSY") << u"none"_s << instanceAcknowledgement;
    }

    // The start waits on its connection until the first instance's last
    // answer: the window came forward and the program ran on for the grace;
    // or the instance is ending (any quit before the grace was over), or
    // gone, so that the start may take its place; or its user ended it. A
    // message other than a raise is taken at once.
    void aRaiseIsServedOnlyOnceTheProgramRanOn()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, then);
        QFETCH(char, answer);
        const QString key = u"served-test_00000008"_s;
        std::optional<SingleInstance> first(std::in_place, key, longTimeout, SingleInstance::Start::Plain, 1s);
        QVERIFY(first->isPrimaryInstance());
        QList<QByteArray> heard;
        connect(&*first, &SingleInstance::messageReceived, this,
                [&heard](const QByteArray &message) { heard << message; });

        RaiseConnection later(message);
        QVERIFY(later.sent());
        if (then == u"run on"_s || then == u"quit in grace"_s) {
            first->deliverMessages();
            QVERIFY(tvtest::waitUntil([&] { return !heard.isEmpty(); }, 10s));
            if (then == u"quit in grace"_s)
                first->stopAnswering();
        } else if (then == u"quit unshown"_s) {
            QVERIFY(tvtest::waitUntil([&] { return later.waitingAnswers() > 0; }, 10s));
            first->stopAnswering();
        } else if (then == u"gone"_s) {
            QVERIFY(tvtest::waitUntil([&] { return later.waitingAnswers() > 0; }, 10s));
            first.reset();
        } else if (then == u"declined"_s) {
            QVERIFY(tvtest::waitUntil([&] { return later.waitingAnswers() > 0; }, 10s));
            first->declineWaitingStarts();
        }
        QCOMPARE(later.lastAnswer(), answer);
        if (first && then != u"none"_s) {
            // Nothing is delivered once the instance is on its way out.
            first->deliverMessages();
            QCoreApplication::sendPostedEvents(&*first, QEvent::MetaCall);
            QCOMPARE(heard.size(), then == u"run on"_s || then == u"quit in grace"_s ? 1 : 0);
        }
    }

    void anInstanceNobodyWaitsOnSleeps_data()
    {
        QTest::addColumn<QString>("before"); // what came to the instance before it was watched

        QTest::newRow("no start yet") << u"nothing"_s;
        QTest::newRow("a start served") << u"served"_s;
        QTest::newRow("a start that gave up") << u"gave up"_s;
    }

    // The first instance answers later starts on a thread of its own, which
    // tells a start whose raise it keeps that it is alive every heartbeat.
    // While no start waits, that thread sleeps: it is not woken every
    // heartbeat (each wake costs the idle program processor time, and on a
    // laptop its battery), only by the next start, which it then tells at
    // once and every heartbeat after.
    void anInstanceNobodyWaitsOnSleeps()
    {
        QFETCH(QString, before);
        const QString key = u"asleep-test_0000000d"_s;
        const qint64 self = QCoreApplication::applicationPid();
        const QList<qint64> others = tvtest::threadsNamed(self, "Later starts");
        SingleInstance first(key, longTimeout);
        QVERIFY(first.isPrimaryInstance());
        QList<qint64> own = tvtest::threadsNamed(self, "Later starts");
        own.removeIf([&](qint64 thread) { return others.contains(thread); });
        QCOMPARE(own.size(), 1);
        const qint64 thread = own.first();
        const auto timesWoken = [&](qint64 answering) { return tvtest::timesWoken(self, answering); };
        // A start whose raise is kept hears so every heartbeat, each a wake
        // of the thread.
        const auto wokenEveryHeartbeat = [&](RaiseConnection &start) {
            if (!start.sent() || !start.waitUntilKept())
                return false;
            const qint64 awake = timesWoken(thread);
            const int heard = start.waitingAnswers();
            return tvtest::waitUntil([&] { return start.waitingAnswers() >= heard + 3; }, 30s)
                && timesWoken(thread) - awake >= 3;
        };

        if (before != u"nothing"_s) {
            auto start = std::make_unique<RaiseConnection>();
            QVERIFY(wokenEveryHeartbeat(*start));
            if (before == u"served"_s) {
                first.deliverMessages();
                QCOMPARE(start->lastAnswer(), instanceAcknowledgement);
            }
            start.reset();
        }
        // Four heartbeats with nobody waiting: the close of a start that
        // went may come in them.
        const qint64 asleep = timesWoken(thread);
        QTest::qWait(4 * int(instanceHeartbeat.count()));
        const qint64 woken = timesWoken(thread) - asleep;
        QVERIFY2(asleep >= 0 && woken <= 1, qPrintable(u"woken %1 times in four heartbeats"_s.arg(woken)));
        if (before == u"nothing"_s) {
            RaiseConnection start;
            QVERIFY(wokenEveryHeartbeat(start));
        }
    }

    // Once the first instance is told to end, nothing would bring its window
    // forward: a later start learns that it is ending, not that it was
    // raised, and takes the lock once the first has let go of it. One whose
    // first instance has gone (ended, or crashed) since it found the lock
    // held finds nobody listening and the lock free, and takes it at once,
    // not once its raise's time-out is over. It then answers the starts
    // after it.
    void anEndingInstanceLeavesItsPlaceToALaterStart_data()
    {
        QTest::addColumn<bool>("gone"); // the first has ended, else it is ending
        QTest::addColumn<SingleInstance::Raise>("raise");

        QTest::newRow("first instance ending") << false << SingleInstance::Raise::Ending;
        QTest::newRow("first instance gone") << true << SingleInstance::Raise::Unanswered;
    }

    void anEndingInstanceLeavesItsPlaceToALaterStart()
    {
        QFETCH(bool, gone);
        QFETCH(SingleInstance::Raise, raise);
        const QString key = u"ending-test_00000004"_s;
        std::optional<FirstInstance> first(std::in_place, key, false, longTimeout);
        QVERIFY(first->waitUntilReady());
        QVERIFY(first->isPrimary());
        QVERIFY(first->stopAnswering());

        SingleInstance later(key, longTimeout);
        QVERIFY(!later.isPrimaryInstance());
        if (gone)
            first.reset();
        QElapsedTimer asked;
        asked.start();
        QCOMPARE(later.raiseFirstInstance(), raise);
        if (gone) {
            QVERIFY2(asked.elapsed() < longTimeout.count() / 2,
                     qPrintable(u"the raise took %1 ms of its %2 ms"_s.arg(asked.elapsed()).arg(longTimeout.count())));
            QVERIFY(later.isPrimaryInstance());
        } else {
            // Bounded while the first holds the lock, and not mistaken for
            // another start in its place: it still says that it is ending.
            QCOMPARE(later.takeOver(shortTimeout, raise), SingleInstance::TakeOver::Held);
            QVERIFY(!later.isPrimaryInstance());
            QVERIFY(first->onItsThread([](SingleInstance &) {}));
            QCOMPARE(first->messages(), QList<QByteArray>());
            first.reset();
        }
        QCOMPARE(later.takeOver(gone ? 0ms : longTimeout, gone ? SingleInstance::Raise::Unanswered : raise),
                 SingleInstance::TakeOver::Taken);
        QVERIFY(later.isPrimaryInstance());

        QList<QByteArray> heard;
        connect(&later, &SingleInstance::messageReceived, this, [&heard](const QByteArray &message) { heard << message; });
        later.deliverMessages();
        LaterStart third(key);
        QVERIFY(tvtest::waitUntil([&] { return third.raise().has_value(); }, 30s));
        QCOMPARE(*third.raise(), SingleInstance::Raise::Raised);
        QCOMPARE(heard, QList<QByteArray>{QByteArray(raiseMessage)});
    }

    // Two starts while the first instance ends (a double click on the icon
    // right after Exit) are both told that it is ending, and both wait for
    // its lock. One takes it; the other finds a start, not the ending
    // instance, holding it now, and raises that one, which serves it once
    // its window could act on it: one instance, and no start that waits out
    // its time and reports one that does not answer.
    void twoStartsWhileTheFirstEndsLeaveOneInstance()
    {
        const QString key = u"two-test_00000005"_s;
        std::optional<FirstInstance> first(std::in_place, key, false, longTimeout);
        QVERIFY(first->waitUntilReady());
        QVERIFY(first->isPrimary());
        QVERIFY(first->stopAnswering());

        std::array<std::unique_ptr<LaterStart>, 2> later;
        for (auto &start : later)
            start = std::make_unique<LaterStart>(key);
        for (auto &start : later) {
            QVERIFY(tvtest::waitUntil([&] { return start->raise().has_value(); }, 30s));
            QCOMPARE(*start->raise(), SingleInstance::Raise::Ending);
        }
        first.reset();

        QVERIFY(tvtest::waitUntil([&] { return !later[0]->isWaiting() && !later[1]->isWaiting(); }, 60s));
        QList<SingleInstance::TakeOver> outcomes{*later[0]->takeOver(), *later[1]->takeOver()};
        std::ranges::sort(outcomes);
        QCOMPARE(outcomes, (QList{SingleInstance::TakeOver::Taken, SingleInstance::TakeOver::Raised}));
        LaterStart &taker = later[0]->takeOver() == SingleInstance::TakeOver::Taken ? *later[0] : *later[1];
        QCOMPARE(taker.messages(), QList<QByteArray>{QByteArray(raiseMessage)});
    }

    // A signal to end comes while the main thread is busy (here with the
    // test itself), before its event loop turns it into a quit and
    // stopAnswering(). From that moment a later start is told that the
    // instance is ending, and so is one that waited for its raise: the
    // window is about to go, and the start may take the instance's place.
    void aSignalToEndIsAnsweredAtOnce()
    {
        const QString key = u"signal-test_00000006"_s;
        SingleInstance first(key, longTimeout);
        QVERIFY(first.isPrimaryInstance());
        QList<QByteArray> heard;
        connect(&first, &SingleInstance::messageReceived, this, [&heard](const QByteArray &message) { heard << message; });
        first.deliverMessages();
        std::optional<UnixSignalHandler> handler(std::in_place);
        QVERIFY(handler->isInstalled());
        first.setEndRequested(&UnixSignalHandler::hasReceivedSignal);

        // This thread is busy: it hears of the raise only once it is free.
        RaiseConnection before;
        QVERIFY(before.sent());
        QVERIFY(before.waitUntilKept());
        // The handler runs on this thread before raise() returns, and this
        // thread goes on with the test rather than its event loop.
        QCOMPARE(::raise(SIGTERM), 0);
        QVERIFY(UnixSignalHandler::hasReceivedSignal());
        SingleInstance after(key, longTimeout);
        QCOMPARE(after.raiseFirstInstance(), SingleInstance::Raise::Ending);
        QCOMPARE(before.lastAnswer(), instanceEnding);

        // What this thread was handed runs now: the kept raise is not acted
        // on. The handler goes first, so that the quit it would ask for does
        // not reach the test.
        handler.reset();
        QCoreApplication::sendPostedEvents(&first, QEvent::MetaCall);
        QCOMPARE(heard, QList<QByteArray>());
    }

    // An instance that hands its place to an updated program tells the
    // starts waiting for their raise, and later ones, to wait for that
    // program: the raise is that program's to serve. Should the update fail
    // and the instance run on, it answers again: the starts that waited
    // raise it, and it serves them once it can.
    void aHandoverSendsWaitingStartsToTheUpdatedProgram()
    {
        const QString key = u"handover-test_00000007"_s;
        FirstInstance first(key, false, longTimeout, FirstInstance::Receiving::WhenTold);
        QVERIFY(first.waitUntilReady());
        QVERIFY(first.isPrimary());
        LaterStart before(key);
        RaiseConnection watcher;
        QVERIFY(watcher.sent());
        QVERIFY(tvtest::waitUntil([&] { return watcher.waitingAnswers() > 0; }, 10s));

        QVERIFY(first.onItsThread([](SingleInstance &instance) { instance.handOver(); }));
        QCOMPARE(watcher.lastAnswer(), instanceUpdating);
        QVERIFY(tvtest::waitUntil([&] { return before.raise().has_value(); }, 30s));
        QCOMPARE(*before.raise(), SingleInstance::Raise::Updating);
        SingleInstance during(key, longTimeout);
        QCOMPARE(during.raiseFirstInstance(), SingleInstance::Raise::Updating);
        QVERIFY(before.isWaiting());

        QVERIFY(first.onItsThread([](SingleInstance &instance) {
            instance.resumeAnswering();
            instance.deliverMessages();
        }));
        QVERIFY(tvtest::waitUntil([&] { return before.takeOver().has_value(); }, 30s));
        QCOMPARE(*before.takeOver(), SingleInstance::TakeOver::Raised);
        QCOMPARE(first.messages(), QList<QByteArray>{QByteArray(raiseMessage)});
    }

    // A plain start that finds an update hands it to the helper; when the
    // helper cannot be started (it is missing), a box says so and the start
    // ends once the user has answered it. Starts that asked for the window
    // meanwhile, before the box and while it is up, wait for that answer
    // and end with it: they are not sent to wait for an updated program
    // that never comes, to run once the box is gone, fetch the same update
    // and show the same box.
    void startsWaitingOnAnUpdateThatIsNotHandedOverEndWithTheUsersAnswer()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.13.21"_s, "package");
        QTemporaryDir scratch;
        vpkc::ApplyTarget target;
        target.helper = scratch.filePath(u"no-such-helper"_s).toStdString();
        vpkc::setApplyTarget(target);
        vpkc::setCurrentVersion("1.13.20");
        const auto restore = qScopeGuard([] {
            vpkc::setApplyTarget({});
            vpkc::setCurrentVersion("");
        });
        const QString key = u"unhanded-test_0000000c"_s;
        SingleInstance first(key, longTimeout);
        QVERIFY(first.isPrimaryInstance());
        vpk::StartupUpdater updater(feed.folder());
        updater.setFlags(startupUpdateFlags(false, false));

        LaterStart before(key);
        std::optional<RaiseConnection> during;
        QString box;
        bool beforeWaitedThroughTheBox = false;
        QElapsedTimer shown;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            auto *open = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!open || !box.isEmpty())
                return;
            if (!during) {
                shown.start();
                during.emplace();
            }
            // Both are kept while the box is up, past a heartbeat; the user
            // answers in any case after a while.
            const bool bothKept = during->waitingAnswers() >= 2
                && tvtest::instanceConnections(qEnvironmentVariable("XDG_RUNTIME_DIR")) == 2;
            if (!bothKept && shown.elapsed() < 60000)
                return;
            box = open->windowTitle();
            beforeWaitedThroughTheBox = bothKept && !before.raise().has_value();
            open->button(QMessageBox::Ok)->click();
        });
        user.start(20ms);

        const std::optional<int> code = runStartupUpdate(updater, first);
        QVERIFY(code);
        QCOMPARE(*code, 1);
        QCOMPARE(box, u"Update Error"_s);
        QVERIFY(beforeWaitedThroughTheBox);
        QCOMPARE(during->lastAnswer(), instanceDeclined);
        QVERIFY(tvtest::waitUntil([&] { return before.takeOver().has_value(); }, 30s));
        QCOMPARE(*before.raise(), SingleInstance::Raise::Declined);
    }

    void anUpdateHandedOverLeavesTheLockToTheUpdatedProgram_data()
    {
        QTest::addColumn<bool>("gone"); // the instance that handed over has ended
        QTest::addColumn<std::chrono::milliseconds>("wait"); // the later start's for an ending instance

        QTest::newRow("instance handing over") << false << longTimeout;
        QTest::newRow("instance gone, updated program yet to come") << true << longTimeout;
        // The helper waits up to a minute for the program to end, and then
        // applies the update: the updated program may come long after.
        QTest::newRow("updated program after the start's own wait") << true << shortTimeout;
    }

    // Once an instance has handed its place to an updated program, a later
    // start is of the version being replaced: it never takes the lock, not
    // even once the instance has let go of it before that program has taken
    // it. It waits for as long as the update is under way (the mark names
    // a process that lives: here the test's own), past its own wait for an
    // ending instance, and raises that program once it runs; the program
    // takes the mark of the handover away.
    void anUpdateHandedOverLeavesTheLockToTheUpdatedProgram()
    {
        QFETCH(bool, gone);
        QFETCH(std::chrono::milliseconds, wait);
        const QString key = u"updated-test_00000009"_s;
        std::optional<FirstInstance> first(std::in_place, key, false, longTimeout);
        QVERIFY(first->waitUntilReady());
        QVERIFY(first->isPrimary());
        QVERIFY(first->onItsThread([](SingleInstance &instance) { instance.handOver(); }));
        if (gone)
            first.reset();

        LaterStart later(key, wait);
        QVERIFY(tvtest::waitUntil([&] { return later.raise().has_value(); }, 30s));
        QCOMPARE(*later.raise(), SingleInstance::Raise::Updating);
        first.reset();
        // Neither it nor another start takes the lock, free as it is now.
        SingleInstance another(key, longTimeout);
        QVERIFY(!another.isPrimaryInstance());
        QCOMPARE(another.raiseFirstInstance(), SingleInstance::Raise::Updating);
        QTest::qWait(3 * int(shortTimeout.count()));
        QVERIFY(later.isWaiting());

        SingleInstance updated(key, longTimeout, SingleInstance::Start::AfterUpdate);
        QVERIFY(updated.isPrimaryInstance());
        QList<QByteArray> heard;
        connect(&updated, &SingleInstance::messageReceived, this,
                [&heard](const QByteArray &message) { heard << message; });
        updated.deliverMessages();
        QVERIFY(tvtest::waitUntil([&] { return later.takeOver().has_value(); }, 30s));
        QCOMPARE(*later.takeOver(), SingleInstance::TakeOver::Raised);
        QCOMPARE(heard, QList<QByteArray>{QByteArray(raiseMessage)});
        QCOMPARE(QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).entryList({u"handover-*"_s}, QDir::Files),
                 QStringList());
    }

    // The helper that applies a handed-over update is done without starting
    // the updated program for good: it failed, died or rolled back. The
    // starts that waited for that program go on as soon as its process has
    // gone: one takes the lock and the other raises it. Nobody is told that
    // the program does not answer.
    void twoStartsOutwaitingAFailedHandOverLeaveOneInstance()
    {
        const QString key = u"failed-test_0000000b"_s;
        QProcess helper;
        helper.start(u"sleep"_s, {u"600"_s});
        QVERIFY(helper.waitForStarted());
        QVERIFY(handedOverTo(key, helper.processId()));
        std::array<std::unique_ptr<LaterStart>, 2> later;
        for (auto &start : later) {
            start = std::make_unique<LaterStart>(key, shortTimeout);
            QVERIFY(tvtest::waitUntil([&] { return start->raise().has_value(); }, 30s));
            QCOMPARE(*start->raise(), SingleInstance::Raise::Updating);
        }
        QTest::qWait(3 * int(shortTimeout.count()));
        QVERIFY(later[0]->isWaiting() && later[1]->isWaiting());

        helper.kill();
        QVERIFY(helper.waitForFinished());
        QVERIFY(tvtest::waitUntil([&] { return !later[0]->isWaiting() && !later[1]->isWaiting(); }, 30s));
        QList<SingleInstance::TakeOver> outcomes{*later[0]->takeOver(), *later[1]->takeOver()};
        std::ranges::sort(outcomes);
        QCOMPARE(outcomes, (QList{SingleInstance::TakeOver::Taken, SingleInstance::TakeOver::Raised}));
    }

    void aMarkOfAnUpdateThatIsOverHoldsNoStartBack_data()
    {
        QTest::addColumn<bool>("namesProcess");
        QTest::addColumn<QString>("boot"); // the mark names "this" boot, an "earlier" one, or "none"
        QTest::addColumn<bool>("heldWhileItLives"); // a start is held back while the process named lives
        QTest::addColumn<qint64>("writtenMs"); // when the mark was written, from now; 0: just now

        // Its helper has gone: the process it names lives no more.
        QTest::newRow("names a process that has gone") << true << u"this"_s << true << qint64(0);
        // A helper whose process is not known: past the longest wait for the
        // updated program.
        QTest::newRow("names none, older than any wait")
            << false << u"this"_s << false << qint64(-updateHandOverWait.count() - 1000);
        // Written before the clock was set back: its age tells nothing.
        QTest::newRow("names none, from a clock set back since") << false << u"this"_s << false << qint64(60000);
        // The folder outlived a restart of the PC: whatever lives now under
        // the number and start time named is another process.
        QTest::newRow("names a living process, of an earlier boot") << true << u"earlier"_s << false << qint64(0);
        QTest::newRow("names none, of an earlier boot") << false << u"earlier"_s << false << qint64(0);
        // Left by the version this one replaces, as it handed over to it.
        QTest::newRow("names a process that has gone, of an earlier version")
            << true << u"none"_s << true << qint64(0);
    }

    void aMarkOfAnUpdateThatIsOverHoldsNoStartBack()
    {
        QFETCH(bool, namesProcess);
        QFETCH(QString, boot);
        QFETCH(bool, heldWhileItLives);
        QFETCH(qint64, writtenMs);
        const QString key = u"stale-test_0000000a"_s;
        QProcess helper;
        if (namesProcess) {
            helper.start(u"sleep"_s, {u"600"_s});
            QVERIFY(helper.waitForStarted());
        }
        QVERIFY(handedOverTo(key, helper.processId()));
        const QDir folder(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QStringList marks = folder.entryList({u"handover-*"_s}, QDir::Files);
        QCOMPARE(marks.size(), 1);
        QFile mark(folder.filePath(marks.first()));
        if (boot != u"this"_s)
            QVERIFY(markWithBoot(mark.fileName(), boot == u"earlier"_s ? anEarlierBoot : QByteArray()));
        if (heldWhileItLives) {
            // Held by this mark until the helper has gone.
            SingleInstance during(key, longTimeout);
            QCOMPARE(during.raiseFirstInstance(), SingleInstance::Raise::Updating);
            helper.kill();
            QVERIFY(helper.waitForFinished());
        } else if (writtenMs != 0) {
            QVERIFY(mark.open(QIODevice::ReadWrite));
            QVERIFY(
                mark.setFileTime(QDateTime::currentDateTime().addMSecs(writtenMs), QFileDevice::FileModificationTime));
            mark.close();
        }

        SingleInstance later(key, longTimeout);
        QVERIFY(later.isPrimaryInstance());
        QVERIFY(!mark.exists());
    }

    void aProgramJustStartedAfterAHandOverIsWaitedOn_data()
    {
        QTest::addColumn<QList<ScriptedChannel::Reply>>("replies");
        QTest::addColumn<bool>("listensLate");

        // Well past the start's raise time-out.
        const std::chrono::milliseconds late = 10 * shortTimeout;
        using Reply = ScriptedChannel::Reply;
        QTest::newRow("not listening yet") << QList<Reply>{{instanceAcknowledgement}} << true;
        QTest::newRow("not answering yet") << QList<Reply>{{instanceAcknowledgement, late}} << false;
        // The instance that handed over is ended (the helper ends one that
        // does not end in time) as the start asks it, and the program
        // started again takes the lock.
        QTest::newRow("hung up on, then not answering yet")
            << QList<Reply>{{0}, {instanceAcknowledgement, late}} << false;
    }

    // The program that holds the lock once an update was handed over has
    // only just started: a start that waited on the hand-over waits for its
    // answer past the raise's time-out, and raises it.
    void aProgramJustStartedAfterAHandOverIsWaitedOn()
    {
        QFETCH(QList<ScriptedChannel::Reply>, replies);
        QFETCH(bool, listensLate);
        const QString key = u"late-test_0000000e"_s;
        SingleInstance holder(key, longTimeout, SingleInstance::Start::AfterUpdate);
        QVERIFY(holder.isPrimaryInstance());
        const QString channel = takeAwayRaiseChannel();
        QVERIFY(!channel.isEmpty());
        ScriptedChannel late(channel, replies, ScriptedChannel::Then::TakesRaisesSilently,
                             listensLate ? 10 * shortTimeout : 0ms);

        SingleInstance later(key, shortTimeout);
        QVERIFY(!later.isPrimaryInstance());
        QCOMPARE(later.takeOver(shortTimeout, SingleInstance::Raise::Updating), SingleInstance::TakeOver::Raised);
        QVERIFY(!later.isPrimaryInstance());
    }

    void aProgramThatSaidItIsEndingAndStandsStillIsReportedAlike_data()
    {
        QTest::addColumn<SingleInstance::Raise>("told"); // what the start's own raise was answered
        QTest::addColumn<ScriptedChannel::Then>("then");

        const auto silently = ScriptedChannel::Then::TakesRaisesSilently;
        const auto stops = ScriptedChannel::Then::StopsListening;
        QTest::newRow("plain start, stopped") << SingleInstance::Raise::Ending << silently;
        QTest::newRow("plain start, stuck without a channel") << SingleInstance::Raise::Ending << stops;
        QTest::newRow("after a hand-over, stopped") << SingleInstance::Raise::Updating << silently;
        QTest::newRow("after a hand-over, stuck without a channel") << SingleInstance::Raise::Updating << stops;
    }

    // A start that waited on a hand-over gives the program that then holds
    // the lock as long as the update to answer first. One that has said that
    // it is ending runs, though: should it then stand still, holding the
    // lock, the start reports it within its wait for an ending instance and
    // the raise's time-out, as a start that never heard of the update does,
    // not after the update's wait.
    void aProgramThatSaidItIsEndingAndStandsStillIsReportedAlike()
    {
        QFETCH(SingleInstance::Raise, told);
        QFETCH(ScriptedChannel::Then, then);
        const QString key = u"still-test_0000000d"_s;
        SingleInstance holder(key, longTimeout, SingleInstance::Start::AfterUpdate);
        QVERIFY(holder.isPrimaryInstance());
        const QString channel = takeAwayRaiseChannel();
        QVERIFY(!channel.isEmpty());
        ScriptedChannel still(channel, {{instanceEnding}}, then);
        QVERIFY(still.waitUntilListening());

        SingleInstance later(key, shortTimeout);
        QVERIFY(!later.isPrimaryInstance());
        QElapsedTimer asked;
        asked.start();
        QCOMPARE(later.takeOver(shortTimeout, told), SingleInstance::TakeOver::Held);
        QVERIFY(!later.isPrimaryInstance());
        QVERIFY2(asked.elapsed() < updateHandOverWait.count() / 2,
                 qPrintable(u"reported after %1 ms"_s.arg(asked.elapsed())));
    }

    void aHolderThatHandedOverIsWaitedOnAsAnEndingOne_data()
    {
        QTest::addColumn<SingleInstance::Start>("kind"); // of the later start
        QTest::addColumn<QString>("holder"); // what the instance that handed over does after it
        QTest::addColumn<SingleInstance::TakeOver>("outcome");

        const auto plain = SingleInstance::Start::Plain;
        const auto inItsPlace = SingleInstance::Start::AfterUpdate;
        // The process the update waits on (the program the window's launch
        // started) has gone: a plain start asks the instance itself.
        QTest::newRow("plain start, handed over and stalled") << plain << u"stalls"_s << SingleInstance::TakeOver::Held;
        QTest::newRow("plain start, handed over and stalled ending")
            << plain << u"ends and stalls"_s << SingleInstance::TakeOver::Held;
        QTest::newRow("program in its place, handed over and stalled")
            << inItsPlace << u"stalls"_s << SingleInstance::TakeOver::Overdue;
        QTest::newRow("program in its place, handed over and stalled ending")
            << inItsPlace << u"ends and stalls"_s << SingleInstance::TakeOver::Overdue;
        QTest::newRow("program in its place, handed over and stopped")
            << inItsPlace << u"is stopped"_s << SingleInstance::TakeOver::Overdue;
        QTest::newRow("program in its place, handed over and ending in time")
            << inItsPlace << u"ends"_s << SingleInstance::TakeOver::Taken;
        // The mark outlived a restart of the PC: the instance it names as the
        // one that handed over is another process now, and is neither waited
        // on as that one nor ended.
        QTest::newRow("program in its place, the mark of an earlier boot")
            << inItsPlace << u"ends and stalls, marked in an earlier boot"_s << SingleInstance::TakeOver::Held;
    }

    // An instance that handed its place to an update and then does not end
    // (its teardown stalls on a partner call or a slow disk, or it stands
    // still) holds no start without a bound: a start that asks it waits as
    // for any ending instance and then says that it does not answer; the
    // program started in its place waits for it as long, and then has it
    // ended, as the update helper ends a program that does not end in time,
    // and takes its place. Here a process of its own stands for the handing
    // instance, as the mark names it: the test's own process holds the lock.
    void aHolderThatHandedOverIsWaitedOnAsAnEndingOne()
    {
        QFETCH(SingleInstance::Start, kind);
        QFETCH(QString, holder);
        QFETCH(SingleInstance::TakeOver, outcome);
        const QString key = u"stalled-test_0000000f"_s;
        constexpr std::chrono::milliseconds wait(2000);
        std::optional<FirstInstance> first(std::in_place, key, false, longTimeout);
        QVERIFY(first->waitUntilReady());
        QVERIFY(first->isPrimary());
        QProcess handing;
        handing.start(u"sleep"_s, {u"600"_s});
        QVERIFY(handing.waitForStarted());
        qint64 gone = 0;
        QVERIFY(QProcess::startDetached(u"true"_s, {}, {}, &gone));
        QVERIFY(tvtest::waitUntil([gone] { return !processStartTime(gone); }, 30s));
        QVERIFY(first->onItsThread([gone](SingleInstance &instance) {
            instance.handOver();
            instance.helperStarted(gone);
        }));
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const UpdateHandOver mark(folder, instanceName(folder, key));
        if (kind == SingleInstance::Start::AfterUpdate) {
            const std::optional<quint64> started = processStartTime(handing.processId());
            QVERIFY(started);
            mark.nameInPlaceOf({handing.processId(), *started});
        }
        if (holder.endsWith(u"marked in an earlier boot"_s))
            QVERIFY(markWithBoot(folder + u'/' + besideLockName(u"handover", instanceName(folder, key)), anEarlierBoot));
        std::optional<ScriptedChannel> stopped;
        if (holder == u"is stopped"_s) {
            const QString channel = takeAwayRaiseChannel();
            QVERIFY(!channel.isEmpty());
            stopped.emplace(channel, QList<ScriptedChannel::Reply>{}, ScriptedChannel::Then::TakesRaisesSilently);
            QVERIFY(stopped->waitUntilListening());
        } else if (holder != u"stalls"_s) {
            QVERIFY(first->stopAnswering());
        }

        // A holder that says nothing is given the raise's time-out.
        LaterStart later(key, wait, kind, holder == u"is stopped"_s ? wait : longTimeout);
        if (holder == u"ends"_s) {
            QVERIFY(tvtest::waitUntil([&] { return later.raise().has_value(); }, 30s));
            first.reset();
        }
        // Bounded by the wait (and, for a plain start, the raise's time-out
        // on top), not held past it.
        QVERIFY2(tvtest::waitUntil([&] { return later.takeOver().has_value(); }, 60s),
                 qPrintable(u"still waiting, told %1"_s.arg(later.raise() ? int(*later.raise()) : -1)));
        QCOMPARE(*later.takeOver(), outcome);
        if (outcome != SingleInstance::TakeOver::Taken)
            QVERIFY2(later.waited() >= wait.count() - 100, qPrintable(u"after %1 ms"_s.arg(later.waited())));
        // The handing instance was not ended meanwhile: the start says that
        // it is overdue, and the program ends it only then.
        QCOMPARE(handing.state(), QProcess::Running);
    }

    // The program started in the place of an instance that handed over to it
    // ends that one once it is overdue: asked first, then forced. From then
    // on the mark names that program, so that no other start takes the lock
    // it is about to take, and it takes the lock once it is let go.
    void anOverdueInstanceThatHandedOverIsEnded()
    {
        const QString key = u"overdue-test_00000010"_s;
        std::optional<FirstInstance> first(std::in_place, key, false, longTimeout);
        QVERIFY(first->waitUntilReady());
        QVERIFY(first->onItsThread([](SingleInstance &instance) { instance.handOver(); }));
        // One that does not end when asked, as a main thread held from
        // outside does not act on the request.
        QProcess handing;
        handing.start(u"sh"_s, {u"-c"_s, u"trap '' TERM; while :; do sleep 1; done"_s});
        QVERIFY(handing.waitForStarted());
        QVERIFY(tvtest::waitUntil([&] { return readAll(u"/proc/%1/status"_s.arg(handing.processId()))
                                                  .contains(u"SigIgn:\t0000000000004000"_s); }, 30s));
        const std::optional<quint64> started = processStartTime(handing.processId());
        QVERIFY(started);
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const UpdateHandOver mark(folder, instanceName(folder, key));
        mark.nameInPlaceOf({handing.processId(), *started});

        SingleInstance inItsPlace(key, shortTimeout, SingleInstance::Start::AfterUpdate);
        QVERIFY(!inItsPlace.isPrimaryInstance());
        QCOMPARE(inItsPlace.takeOver(shortTimeout, inItsPlace.raiseFirstInstance()), SingleInstance::TakeOver::Overdue);
        QElapsedTimer ending;
        ending.start();
        QVERIFY(inItsPlace.endPredecessor());
        QVERIFY(handing.waitForFinished(30000));
        QCOMPARE(handing.exitStatus(), QProcess::CrashExit);
        QVERIFY2(ending.elapsed() >= 4000, qPrintable(u"forced after %1 ms"_s.arg(ending.elapsed())));
        // A plain start meanwhile waits for this program, not for the lock.
        SingleInstance during(key, longTimeout);
        QCOMPARE(during.raiseFirstInstance(), SingleInstance::Raise::Updating);
        first.reset();
        QCOMPARE(inItsPlace.takeOver(0ms), SingleInstance::TakeOver::Taken);
        QCOMPARE(QDir(folder).entryList({u"handover-*"_s}, QDir::Files), QStringList());
    }

    void aStartMadeBeforeTheUsersAnswerEndsWithIt_data()
    {
        QTest::addColumn<QString>("comes"); // when the start reaches the instance
        QTest::addColumn<QByteArray>("mark"); // what the mark holds then (empty: as the instance left it)
        QTest::addColumn<bool>("endsWithIt");

        const std::optional<quint64> now = clockTicksNow();
        QVERIFY(now);
        const QByteArray boot = bootId();
        QVERIFY(!boot.isEmpty());
        const QByteArray aDayOn = QByteArray::number(*now + quint64(::sysconf(_SC_CLK_TCK)) * 86400);
        // Its raise came, or was read, a moment after the user's answer.
        QTest::newRow("told that the instance is ending") << u"while it ends"_s << QByteArray() << true;
        // It was slow to start.
        QTest::newRow("once the lock is let go") << u"once it is gone"_s << QByteArray() << true;
        // The mark is of an answer given before this start was made: the
        // user starts the program anew.
        QTest::newRow("made after the answer") << u"once it is gone"_s << boot + " 1\n" << false;
        // The answer was given in an earlier boot of the PC, which had run a
        // day longer than this one has when the mark was left: the user's
        // temporary folder, where the instance lives in a session without a
        // runtime folder, is kept across a restart, and the clock since boot
        // starts over with it.
        QTest::newRow("answered before the PC restarted") << u"once it is gone"_s << aDayOn + '\n' << false;
        // The earlier boot had run a while when the answer was given, and
        // this one has run longer when the start is made.
        QTest::newRow("answered in an earlier boot that ran shorter")
            << u"once it is gone"_s << anEarlierBoot + ' ' + QByteArray::number(*now) + '\n' << false;
        // The clock since boot stands before the moment, as in a time
        // namespace of its own.
        QTest::newRow("answered at a moment this boot's clock is yet to reach")
            << u"once it is gone"_s << boot + ' ' + aDayOn + '\n' << false;
        // An earlier version names no boot.
        QTest::newRow("left by an earlier version") << u"once it is gone"_s << QByteArray::number(*now) + '\n' << false;
    }

    // A start made while the update's error box was up, or before, ends with
    // the user's answer to it even when it reaches the instance only after
    // that answer: it would run the program, which would find the same
    // update and show the same box. A start made after the answer runs, and
    // so does one that the mark cannot be of (another boot, or a moment to
    // come). (The test's process began before any answer given here.)
    void aStartMadeBeforeTheUsersAnswerEndsWithIt()
    {
        QFETCH(QString, comes);
        QFETCH(QByteArray, mark);
        QFETCH(bool, endsWithIt);
        const QString key = u"answered-test_00000011"_s;
        std::optional<SingleInstance> first(std::in_place, key, longTimeout);
        QVERIFY(first->isPrimaryInstance());
        first->declineWaitingStarts();
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QFile declined(folder + u'/' + besideLockName(u"declined", instanceName(folder, key)));
        QVERIFY(declined.exists());
        if (!mark.isEmpty()) {
            QVERIFY(declined.open(QIODevice::WriteOnly));
            QVERIFY(declined.write(mark) == mark.size());
            declined.close();
        }

        if (comes == u"while it ends"_s) {
            LaterStart later(key);
            QVERIFY(tvtest::waitUntil([&] { return later.raise().has_value(); }, 30s));
            QCOMPARE(*later.raise(), SingleInstance::Raise::Ending);
            first.reset();
            QVERIFY(tvtest::waitUntil([&] { return later.takeOver().has_value(); }, 30s));
            QCOMPARE(*later.takeOver(), SingleInstance::TakeOver::Declined);
        } else {
            first.reset();
        }
        SingleInstance after(key, longTimeout);
        QCOMPARE(after.isPrimaryInstance(), !endsWithIt);
        if (endsWithIt) {
            QCOMPARE(after.raiseFirstInstance(), SingleInstance::Raise::Declined);
            QCOMPARE(after.takeOver(longTimeout, SingleInstance::Raise::Ending), SingleInstance::TakeOver::Declined);
        }
        QCOMPARE(declined.exists(), endsWithIt);
    }

    // The first instance reads one message a connection, of at most 4096
    // bytes, and drops a peer that sends none within the raise's time-out.
    void theFirstInstanceBoundsAPeer_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("timesOut"); // the time-out is what drops the peer

        const auto framed = [](quint32 size, const QByteArray &body) {
            QByteArray frame(sizeof size, '\0');
            qToBigEndian(size, frame.data());
            return frame + body;
        };
        QTest::newRow("largest message") << framed(4096, QByteArray(4096, 'm')) << true << false;
        QTest::newRow("one byte over") << framed(4097, QByteArray(4097, 'm')) << false << false;
        QTest::newRow("half a message") << framed(8, "^RAISE") << false << true;
        QTest::newRow("nothing") << QByteArray() << false << true;
        QTest::newRow("two messages") << framed(8, raiseMessage) + framed(8, raiseMessage) << true << false;
    }

    void theFirstInstanceBoundsAPeer()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, answered);
        QFETCH(bool, timesOut);
        const QString key = u"bound-test_00000002"_s;
        FirstInstance first(key, false, timesOut ? shortTimeout : longTimeout);
        QVERIFY(first.waitUntilReady());
        QVERIFY(first.isPrimary());
        const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
        const QStringList channels = QDir(folder).entryList({u"raise-*"_s}, QDir::System);
        QCOMPARE(channels.size(), 1);

        QLocalSocket peer;
        peer.connectToServer(folder + u'/' + channels.first());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(sent);
        if (!sent.isEmpty())
            peer.waitForBytesWritten(5000);
        QVERIFY(tvtest::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 10s));
        // A raise is kept first, and answered once served.
        QCOMPARE(peer.readAll().replace(instanceWaiting, QByteArray()),
                 answered ? QByteArray(1, instanceAcknowledgement) : QByteArray());
        // A message taken reaches the first instance's thread through its
        // event loop, handed there before the answer: once a call handed
        // there after the answer has run, it has arrived.
        QVERIFY(first.onItsThread([](SingleInstance &) {}));
        QCOMPARE(first.messages().size(), answered ? 1 : 0);
        if (answered)
            QCOMPARE(first.messages().first(), sent.mid(4, first.messages().first().size()));
    }

    void raiseMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("engine"); // 0 none, 1 without a window, 2 with a hidden window
        QTest::addColumn<QString>("warning");

        QTest::newRow("raise") << QByteArray("^RAISE\n\n") << 2 << QString();
        QTest::newRow("single line feed") << QByteArray("^RAISE\n") << 2 << u"Unhandled command: \"^RAISE\n\""_s;
        QTest::newRow("junk cut to 20 bytes") << QByteArray("0123456789abcdefghijKLMNOPQRST") << 2
                                               << u"Unhandled command: \"0123456789abcdefghij\""_s;
        QTest::newRow("raise with no window") << QByteArray("^RAISE\n\n") << 1
                                               << u"Unhandled command: \"^RAISE\n\n\""_s;
        QTest::newRow("raise with no engine") << QByteArray("^RAISE\n\n") << 0
                                               << u"Unhandled command: \"^RAISE\n\n\""_s;
    }

    void raiseMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, engine);
        QFETCH(QString, warning);

        std::unique_ptr<QQmlApplicationEngine> qml;
        QQuickWindow *window = nullptr;
        if (engine >= 1) {
            qml = std::make_unique<QQmlApplicationEngine>();
            if (engine == 2) {
                qml->loadData("import QtQuick\nWindow { width: 100; height: 100; visible: false }");
                QCOMPARE(qml->rootObjects().size(), 1);
                window = qobject_cast<QQuickWindow *>(qml->rootObjects().first());
                QVERIFY(window);
            }
        }

        tvtest::LogCapture log;
        handleInstanceMessage(qml.get(), message);

        // The offscreen platform says it cannot raise; only our own answer counts.
        const QStringList warnings = log.messages(u"default"_s).filter(u"Unhandled command"_s);
        if (warning.isEmpty())
            QCOMPARE(warnings, QStringList());
        else
            QCOMPARE(warnings, QStringList{warning});
        if (window)
            QCOMPARE(window->isVisible(), warning.isEmpty());
    }

    void raiseRestoresAMinimisedWindow()
    {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 100; height: 100; visible: false }");
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        window->setWindowStates(Qt::WindowMinimized);

        QVERIFY(raiseMainWindow(&engine));

        QVERIFY(window->isVisible());
        QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
    }

    void autoStartCommand_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("exec");

        const QStringList startArguments{u"--minimized"_s, u"--update"_s};
        QTest::newRow("plain path") << u"/opt/tolvane/tolvane-integration"_s << startArguments
                                    << u"\"/opt/tolvane/tolvane-integration\" --minimized --update"_s;
        QTest::newRow("blanks stay inside the quotes")
            << u"/opt/My Programs/Tolvane Integration/tolvane-integration"_s << startArguments
            << u"\"/opt/My Programs/Tolvane Integration/tolvane-integration\" --minimized --update"_s;
        // Quote, dollar, backtick and backslash are escaped for the command
        // line, and that backslash again for the file.
        QTest::newRow("characters a shell would read") << u"/opt/a\"b$c`d\\e/tv"_s << startArguments
                                                       << u"\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tv\" --minimized --update"_s;
        QTest::newRow("percent is no field code") << u"/opt/100%/tv"_s << QStringList()
                                                  << u"\"/opt/100%%/tv\""_s;
        QTest::newRow("argument with a blank") << u"/opt/tv"_s << QStringList{u"--name"_s, u"two words"_s}
                                               << u"\"/opt/tv\" --name \"two words\""_s;
    }

    void autoStartCommand()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, exec);

        QCOMPARE(::autoStartCommand(program, arguments), exec);
    }

    void autoStartEntryIsWrittenReplacedAndRemoved()
    {
        const QString path = autoStartEntryPath();
        QCOMPARE(path, tvtest::TestEnvironment::instance()->root() + u"/config/autostart/Tolvane Integration.desktop"_s);
        const QString start = u"[Desktop Entry]\nType=Application\nName=Tolvane Integration\nExec=\""_s
            + QCoreApplication::applicationFilePath() + u'"';

        setAutoStart(true, {u"--update"_s});
        QCOMPARE(readAll(path), start + u" --update\n"_s);
        setAutoStart(true, {u"--minimized"_s, u"--update"_s});
        QCOMPARE(readAll(path), start + u" --minimized --update\n"_s);

        setAutoStart(false, {});
        QVERIFY(!QFile::exists(path));
    }

    void updateTimerLooksUnlessALookRuns()
    {
        auto *backend = new RecordingUpdater;
        AutoUpdater updater(backend);
        QTimer *timer = startAutoUpdateTimer(&updater);

        QCOMPARE(timer->parent(), &updater);
        QCOMPARE(timer->interval(), 600000);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(timer->isActive());
        QCOMPARE(backend->checks, QList<bool>());

        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, QList<bool>{true});

        backend->setBusy(true);
        QCOMPARE(updater.procState(), AutoUpdater::Running);
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, QList<bool>{true});

        backend->setBusy(false);
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, (QList<bool>{true, true}));
    }

    // One process-wide font database: the missing file is tried first, then
    // the program's fonts, which must still all load, in order.
    void fontsLoadInOrderAndAMissingOneIsReported()
    {
        tvtest::LogCapture log;
        loadApplicationFonts({u":/fonts/Missing.ttf"_s});
        QCOMPARE(log.messages(u"default"_s), QStringList{u"Failed to load font file \":/fonts/Missing.ttf\""_s});

        log.clear();
        loadApplicationFonts();
        QCOMPARE(log.messages(u"default"_s), QStringList());
        QStringList families;
        QStringList italic;
        for (int id = 0; id < 4; ++id) {
            const QStringList found = QFontDatabase::applicationFontFamilies(id);
            QCOMPARE(found.size(), 1);
            families << found.first();
        }
        QCOMPARE(families, (QStringList{u"Arimo"_s, u"Arimo"_s, u"Montserrat"_s, u"Montserrat"_s}));
        QCOMPARE(QFontDatabase::applicationFontFamilies(4), QStringList());
        QVERIFY(QFontDatabase::styles(u"Arimo"_s).contains(u"Italic"_s));
        QVERIFY(QFontDatabase::styles(u"Montserrat"_s).contains(u"Italic"_s));
    }

    // What is made in the background (the window's page) is made whole
    // without a window to pace it, in slices with the event loop served
    // between two: timers due meanwhile fire while it is being made.
    void backgroundObjectsAreMadeInSlicesWithTheLoopServedBetween()
    {
        QQmlEngine engine;
        engine.setIncubationController(new SlicedIncubationController(2ms, &engine));
        QQmlComponent component(&engine);
        QByteArray document = "import QtQuick\nItem {\n";
        for (int i = 0; i < 3000; ++i)
            document += "    Item { property real n: Math.sqrt(" + QByteArray::number(i) + ") }\n";
        component.setData(document + "}\n", QUrl(u"qrc:/sliced.qml"_s));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        QQmlIncubator incubator(QQmlIncubator::Asynchronous);
        component.create(incubator);
        QVERIFY(incubator.isLoading());

        int turnsWhileMaking = 0;
        QTimer ticks;
        ticks.setInterval(0);
        connect(&ticks, &QTimer::timeout, this, [&] { turnsWhileMaking += incubator.isLoading(); });
        ticks.start();
        QVERIFY(tvtest::waitUntil([&] { return !incubator.isLoading(); }, 30s));
        QVERIFY2(incubator.isReady(), qPrintable(incubator.errors().value(0).toString()));
        const std::unique_ptr<QObject> made(incubator.object());
        QCOMPARE(made->children().size(), 3000);
        QVERIFY2(turnsWhileMaking > 1, qPrintable(QString::number(turnsWhileMaking)));
    }
};

// The update at start-up shows its boxes with Qt Widgets.
int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    QApplication application(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_startup.moc"
