#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <memory>

class KDSingleApplication;
class QThread;
class QLocalSocket;
class QQmlApplicationEngine;

// One running instance per executable file: a later start of the same file
// asks the first one to come forward and ends.

// What a later instance sends to the first one.
inline constexpr char raiseMessage[] = "^RAISE\n\n";
// The first instance's answer to each message it has taken (ASCII ACK).
inline constexpr char instanceAcknowledgement = '\x06';
// Its answer once it is ending (ASCII NAK): the message is not taken, and
// the lock is about to be let go.
inline constexpr char instanceEnding = '\x15';
// Its answer once it has handed its place to an updated program (ASCII SUB):
// the message is not taken, and that program answers once it runs.
inline constexpr char instanceUpdating = '\x1A';
// How long a later instance waits for the first one's answer, and the first
// one for a whole message.
inline constexpr std::chrono::milliseconds defaultRaiseTimeout = std::chrono::seconds(5);
// How long an updated program may take to hold the lock that an instance
// handed over to it: the update helper waits up to a minute for the instance
// to end, then applies the update and starts the program.
inline constexpr std::chrono::milliseconds updateHandOverWait = std::chrono::minutes(2);
// The longest path of a local socket that can be listened on: the address
// holds 108 bytes, and Qt refuses a path of 107 bytes already.
inline constexpr qsizetype socketPathLimit = 106;

// The instance key of an executable: its complete base name, "_" and the
// first 8 hex digits of the SHA-1 of its lower-cased canonical path (the
// absolute path for a file that does not exist). Copies in different
// folders get different keys.
QString instanceKey(const QString &executablePath);
// The key of the running executable.
QString instanceKey();

// The name under which a key's lock and sockets live in a folder: the key,
// its base name cut as far as needed for every socket's path to stay within
// socketPathLimit (the hash after the last "_" stays whole and keeps copies
// apart). Empty when not even the hash fits.
QString instanceName(const QString &folder, const QString &key);

// The folder a key's lock and sockets live in: the user's runtime folder
// ($XDG_RUNTIME_DIR) when it is a folder of this user's alone and the key
// has a name there; else a folder of the user's own in the temporary
// folder, "tolvane-<uid>", made and kept 0700. A session started by su, or
// over ssh without a login manager, has no runtime folder, and the home
// folder may lie too deep for a socket's path; a temporary folder too deep
// for the key's sockets under any of the names below gives way to /tmp.
// Any local user may make that name first, so one that is a link, a file or
// another user's is passed over for "tolvane-<uid>-1" and so on (16 names);
// every start of this user walks the same names. Names taken when the first
// instance started may have been let go since, so a start first looks for
// an instance of its session listening under every name that is a private
// folder of the user's own, and takes the folder it finds one in. Another
// local user can then neither hold the lock (and so keep the program from
// starting), answer in the first instance's place, nor make a second
// instance run. Never the shared temporary folder itself; when no such
// folder can be had, why not, in words for the user.
std::expected<QString, QString> instanceFolder(const QString &key);

// One running instance per key, its lock and sockets in instanceFolder(),
// not in the temporary folder that every user shares (the library takes its
// folder from TMPDIR, so that is pointed there while the lock is taken, and
// put back at once).
//
// A later instance asks the first one to come forward over a channel of its
// own, beside the library's: the library counts a message as delivered once
// the socket took it, and the socket of a first instance that is stopped
// still takes it. Here the first instance answers each message as soon as it
// has it whole, and only that answer counts. It answers on a thread of its
// own: an instance whose main thread is busy (starting up on a loaded
// machine, or trying a partner that is slow to answer) is no instance that
// does not answer, and comes forward once that work is done. So the answer
// means that the message is kept: a message that comes before anything can
// act on it (the window is not made yet) waits for deliverMessages(). Once
// the instance is ending (stopAnswering()) nothing would act on a message
// any more, and a later start is told so instead, so that it can take the
// instance's place rather than end as if it had been raised. A message goes
// as its length (4 bytes, big-endian) and its bytes, one a connection; the
// answer is instanceAcknowledgement, instanceEnding or instanceUpdating. The
// program may be asked to end well before its event loop hears of it (a
// signal while the main thread is busy): setEndRequested() lets the
// answering thread see that at once.
//
// A later start that was told that the window comes forward has ended, so
// the instance owes it a window until it has acted on that raise and gone on
// running: an instance that ends on its own before then (the user's Exit was
// waiting on a busy main thread) owes that start a program (owesARaise()),
// which the program then starts anew. One told to end from outside (a
// signal: the session ends, a service manager stops it) owes nothing: a
// program started then would only be told to end in its turn.
//
// An instance that hands its place to an updated program (handOver()) passes
// a kept raise on to it, and tells later starts to ask that program, which
// answers once it runs; they never take the lock meanwhile, as they would
// run the version being replaced. A mark in the folder says so for as long as
// no instance holds the lock between the two: a start that takes the lock
// then lets go of it and waits as well, unless it is that updated program
// (Start::AfterUpdate), which takes the mark away.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // What came of a later instance's raise.
    enum class Raise {
        Raised, // the first instance took the message
        Ending, // it is ending and lets go of the lock soon (see takeOver)
        Updating, // an updated program takes its place and answers then (see takeOver)
        Unanswered, // no answer within the raise's time-out
    };
    Q_ENUM(Raise)

    // What came of a later instance's wait for an ending first one.
    enum class TakeOver {
        Taken, // it holds the lock: it is the first instance now
        Raised, // a start that took the lock first took this one's message
        Held, // the lock was not let go in time
    };
    Q_ENUM(TakeOver)

    // Whether this start is the program that an update started in the place
    // of the instance that handed it over.
    enum class Start { Plain, AfterUpdate };

    // raiseTimeout: how long a later instance waits for the first one's
    // answer, and the first one for a whole message.
    explicit SingleInstance(const QString &key, std::chrono::milliseconds raiseTimeout = defaultRaiseTimeout,
                            Start start = Start::Plain);
    ~SingleInstance() override;

    // False when no private folder could be had: then there is neither a
    // lock nor a channel, and this is no instance at all.
    bool hasFolder() const { return !m_name.isEmpty(); }
    // Why there is no folder (see instanceFolder).
    QString folderError() const { return m_folderError; }
    bool isPrimaryInstance() const;
    // A later instance asks the first one to come forward, and waits at most
    // the raise's time-out for its answer. One that left the lock to an
    // updated program that is yet to take it is told Updating at once.
    Raise raiseFirstInstance();
    // A later instance takes the lock once the first one has let go of it,
    // waiting at most `wait` for that (and at most the raise's time-out
    // more); once it holds the lock it answers later starts as a new first
    // instance does. Another later start may take the lock first: so while
    // it waits, it asks whoever holds the lock to come forward. The ending
    // instance answers that it is ending, and the wait goes on; a start in
    // its place takes the message, and there is nothing left to wait for.
    // While an update is handed over, the lock is left to the updated
    // program, which takes the message once it runs.
    TakeOver takeOver(std::chrono::milliseconds wait);

    // In the first instance: from now on each message is emitted as
    // messageReceived, the ones kept so far first (in the event loop's next
    // turn, in the order they came).
    void deliverMessages();
    // In the first instance, once its event loop is ending: later starts are
    // told that it is ending and their messages are dropped, as are the ones
    // still kept.
    void stopAnswering();
    // In the first instance, once it is ending: whether a later start was
    // told that the window comes forward and the instance has not acted on
    // that and gone on running since (see the class comment). Not for one
    // passed on with handOver(), nor once the end was requested from outside.
    bool owesARaise();
    // In the first instance: whether the program has been asked to end,
    // asked before each answer to a later start and each delivery. Once it
    // says so, all goes as after stopAnswering(), though the event loop may
    // not know yet. It must be safe to call on any thread at any time.
    void setEndRequested(bool (*requested)());
    // In the first instance, as it hands its place to a program that starts
    // once it has ended (an update at start-up): whether that program is to
    // show its window, as it does when `shown` (this start would have) or a
    // later start's raise is kept; that raise is then the program's to act
    // on. From now on later starts are told to ask that program, and the
    // mark says so once this instance has let go of the lock, until that
    // program takes it or resumeAnswering(); what is kept stays.
    bool handOver(bool shown);
    // In the first instance whose handover came to nothing (the update
    // failed, and the program runs on or ends): later starts are answered
    // again, and the mark goes.
    void resumeAnswering();

Q_SIGNALS:
    // A later instance's message, in the first instance, on this object's
    // thread once deliverMessages() was called.
    void messageReceived(const QByteArray &message);

private:
    // Takes the lock if it is free; the first instance starts answering.
    void lock();
    void listen();
    void answer(QLocalSocket *socket);
    // Any thread: keeps the message for delivery and gives the answer:
    // instanceEnding once ending, instanceUpdating once handed over.
    char keep(const QByteArray &message);
    void deliver();
    // With m_mutex held: whether the instance is ending, as stopAnswering()
    // or the end requested make it; what is kept is dropped once it is.
    bool isEnding();
    // With m_mutex held: drops what is kept, noting a raise owed.
    void dropKept();
    // Whether an updated program is yet to take the lock that was handed
    // over to it, as the mark says; a mark older than any update waits for
    // is taken away.
    bool updateInFlight() const;
    QString handOverMark() const;

    // The first instance takes the lock a moment before it listens: a raise
    // may try again until it does, or count a socket nobody listens on as no
    // answer at once.
    enum class IfNotListening { TryAgain, GiveUp };
    // Sends the raise and reads the answer, within the raise's time-out.
    Raise sendRaise(IfNotListening ifNotListening);

    const std::chrono::milliseconds m_raiseTimeout;
    const Start m_start;
    QString m_folder;
    QString m_folderError;
    QString m_name;
    std::unique_ptr<KDSingleApplication> m_application;
    // The lock was free, but left to an updated program (see lock()).
    bool m_leftToUpdate = false;
    // Where later starts are answered (see listen()); only in the first
    // instance.
    std::unique_ptr<QThread> m_answering;
    // Shared with the answering thread.
    QMutex m_mutex;
    QList<QByteArray> m_kept;
    bool m_ending = false;
    bool (*m_endRequested)() = nullptr;
    // Handed over to an updated program (see handOver()).
    bool m_handedOver = false;
    // A raise acknowledged to a later start that went unserved.
    bool m_raiseOwed = false;
    // This object's thread only.
    bool m_delivering = false;
    // Raises acted on whose turn of the event loop has not ended yet.
    int m_raisesInService = 0;
};

// What a later instance does when the first one holds the lock but does not
// answer (stopped, in a debugger for instance): it says so in the log and in a
// message box, so that the user is not left without a window and without a
// word. Returns once the box is closed.
void reportUnreachableInstance();

// What a start does that has no private folder for its lock: it says why
// in the log and in a message box, as for an instance that does not answer.
// Returns once the box is closed.
void reportNoInstanceFolder(const QString &cause);

// Brings the engine's first window forward: restored from minimised, shown
// again when hidden. False when there is no engine or no window.
bool raiseMainWindow(QQmlApplicationEngine *engine);

// The first instance's answer to a message of a later one: raises the
// window, or logs the command it does not know.
void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message);
