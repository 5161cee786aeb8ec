#pragma once

#include "app/InstanceFolder.h"
#include "app/UpdateHandOver.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class KDSingleApplication;
class QThread;
class QTimer;
class QLocalSocket;

// One running instance per install: a later start of the same program asks
// the first one to come forward, and ends once it has.

// What a later instance sends to the first one.
inline constexpr char raiseMessage[] = "^RAISE\n\n";
// The first instance's answers, one byte each. All but instanceWaiting end
// the exchange.
// The raise is served: the window was brought forward and the program ran
// on (ASCII ACK); for another message, that it was taken.
inline constexpr char instanceAcknowledgement = '\x06';
// The raise is kept and the instance alive (ASCII SYN), sent at once and
// then every instanceHeartbeat until the raise is served or given up: the
// main thread may be busy for a while.
inline constexpr char instanceWaiting = '\x16';
// The instance is ending (ASCII NAK): the message is not served, and the
// lock is about to be let go.
inline constexpr char instanceEnding = '\x15';
// The instance has handed its place to an updated program (ASCII SUB): the
// message is not served, and that program answers once it runs.
inline constexpr char instanceUpdating = '\x1A';
// The user ended the program while the raise waited (ASCII CAN: the update's
// error box answered Cancel): the start ends with it.
inline constexpr char instanceDeclined = '\x18';
// How long a later instance waits for the first one's first answer, and
// between its answers after that; how long the first one waits for a whole
// message.
inline constexpr std::chrono::milliseconds defaultRaiseTimeout = std::chrono::seconds(5);
// How often the first instance tells a start it keeps that it is alive.
inline constexpr std::chrono::milliseconds instanceHeartbeat = std::chrono::seconds(1);
// How long after a raise was acted on the program must run on for the raise
// to count as served: a quit asked for before (the user's Exit, clicked
// while the main thread was busy) is acted on within it.
inline constexpr std::chrono::milliseconds defaultServedGrace = std::chrono::milliseconds(300);

// One running instance per key, its lock and sockets in instanceFolder(),
// not in the temporary folder that every user shares (the library takes its
// folder from TMPDIR, so that is pointed there while the lock is taken, and
// put back at once).
//
// The rule for a later start: it ends only once a program that stays running
// has shown its window. The start that asked is the guarantee, and nothing
// is owed to it afterwards:
// - It keeps its connection to the first instance until that says that the
//   window was brought forward and the program ran on for a grace after it
//   (instanceAcknowledgement). A quit asked for before the raise (the user's
//   Exit, clicked while the main thread was busy) is acted on within that
//   grace; one asked for later is the user's later choice.
// - Until then the first instance answers on a thread of its own, at once
//   and every instanceHeartbeat (instanceWaiting), whatever its main thread
//   is busy with (starting up on a loaded machine, trying a partner that is
//   slow to answer, a look for an update or its box). A raise that comes
//   before anything can act on it (no window yet) waits for
//   deliverMessages().
// - A first instance that starts to end before it has said so (any quit, a
//   signal, a crash) says that it is ending (instanceEnding) or just closes
//   the connection, and the start is free to take the lock once it is let
//   go and run in its place (takeOver). Of several such starts one takes
//   the lock, and the others raise it in turn.
// - One that hands its place to an updated program says so
//   (instanceUpdating) until it is ending, and from then on is met as any
//   ending instance; the start waits for that program and raises it:
//   it never takes the lock meanwhile, as it would run the version being
//   replaced. A mark beside the lock says so while neither program holds it
//   (see UpdateHandOver; one left in an earlier boot says nothing): the
//   program the helper starts (Start::AfterUpdate), also the previous
//   version it puts back, takes the lock and the mark away. So does the
//   program that an update launched from the window starts to apply it:
//   the instance hands over to it as to an updated program, and the mark
//   names it until it has taken the lock.
// - Only the user's choice to end the program while the start waited (the
//   update's error box answered Cancel) ends the start with it
//   (instanceDeclined). So it ends a start made before that answer that
//   reaches the instance only after it: told that it is ending (its raise
//   came, or was read, a moment too late), or finding the lock let go (it
//   was slow to start). A mark beside the lock says when the user answered;
//   a start of a process begun before that moment ends with the answer, one
//   begun later is the user's new choice and runs (and takes the mark
//   away). The moment is on the clock since boot, which starts over with
//   every boot, and the folder may outlive a restart of the PC (a
//   temporary folder on the disk): so the mark names the boot, and one of
//   another boot, one of an earlier version that names none, or one whose
//   moment this boot's clock is yet to reach holds no start back: the start
//   runs, and takes it away. (tst_startup:
//   aStartMadeBeforeTheUsersAnswerEndsWithIt; tst_updatefailure:
//   aStartAfterThePcRestartedRunsWhateverTheBoxWasAnsweredBefore)
// - A start that hears nothing for the raise time-out (the first instance is
//   stopped, or holds the lock without a socket) reports an instance that
//   does not answer. How long each wait of a start lasts, by what it was
//   told, is TakeOverWait's rule.
//
// A later start of an earlier version speaks through the library's own
// channel; it is answered all the same, though it waits for no answer. A
// message goes as its length (4 bytes, big-endian) and its bytes, one a
// connection. The program may be asked to end well before its event loop
// hears of it (a signal while the main thread is busy): setEndRequested()
// lets the answering thread see that at once.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // What came of one exchange of a later instance with the first one.
    enum class Raise {
        Raised, // the window was brought forward, and the program runs on
        Ending, // it is ending and lets go of the lock soon (see takeOver)
        Updating, // an updated program takes its place and answers then (see takeOver)
        Declined, // its user ended it while the raise waited
        Unanswered, // no answer within the raise's time-out
    };
    Q_ENUM(Raise)

    // What came of a later instance's wait for an ending first one.
    enum class TakeOver {
        Taken, // it holds the lock: it is the first instance now
        Raised, // a start that took the lock first brought its window forward
        Declined, // the user ended the program that held the lock meanwhile
        Held, // the lock was not let go in time, or its holder does not answer
        Overdue, // the instance that handed over to this start did not end in time (see endPredecessor)
    };
    Q_ENUM(TakeOver)

    // Whether this start is the program started in the place of the instance
    // that handed over to it: by an update helper, the updated program or
    // the previous version put back; or by a launch from the window, to
    // apply the update.
    enum class Start { Plain, AfterUpdate };

    // raiseTimeout: how long a later instance waits for the first one's
    // answers, and the first one for a whole message. servedGrace: how long
    // the program must run on after it acted on a raise.
    explicit SingleInstance(const QString &key, std::chrono::milliseconds raiseTimeout = defaultRaiseTimeout,
                            Start start = Start::Plain,
                            std::chrono::milliseconds servedGrace = defaultServedGrace);
    ~SingleInstance() override;

    // False when no private folder could be had: then there is neither a
    // lock nor a channel, and this is no instance at all.
    bool hasFolder() const { return !m_name.isEmpty(); }
    // Why there is no folder (see instanceFolder).
    QString folderError() const { return m_folderError; }
    bool isPrimaryInstance() const;
    // A later instance asks the first one to come forward, and waits for its
    // last answer: for as long as the first one says that it keeps the raise,
    // at most the raise's time-out between answers. One that left the lock
    // to an updated program that is yet to take it is told Updating at once.
    // While nobody listens, a lock let go meanwhile (the first one ended or
    // crashed) is taken at once: Unanswered, and this is the first instance
    // now (see takeOver).
    Raise raiseFirstInstance();
    // A later instance takes the lock once the first one has let go of it,
    // waiting at most `wait` while it says that it is ending, and at most
    // the raise's time-out more for a holder that does not answer. Another
    // later start may take the lock first: so while it waits, it asks
    // whoever holds the lock to come forward, and a start in the ending
    // one's place serves that. While an update is handed over it waits for
    // the updated program for as long as the mark says the update is under
    // way, and raises that program. Without any wait it only takes a lock
    // that was let go meanwhile. Once it holds the lock it answers later
    // starts as a new first instance does. `told` is what the start's raise
    // was answered, when it asked first. The program started in the place of
    // an instance that handed over to it waits for that one at most `wait`
    // in all, and then it is Overdue.
    TakeOver takeOver(std::chrono::milliseconds wait, Raise told = Raise::Unanswered);
    // In the program started in the place of an instance that handed over to
    // it, once that one is Overdue: it is asked to end, then forced, as the
    // update helper does with a program that does not end in time; the mark
    // names this program meanwhile. False when it could not be ended.
    bool endPredecessor();

    // In the first instance: from now on each message is emitted as
    // messageReceived, the ones kept so far first (in the event loop's next
    // turn, in the order they came); a raise counts as served once its
    // handler has returned and the program has run on for the grace.
    void deliverMessages();
    // In the first instance, once it is ending: later starts are told that
    // it is ending, the ones waiting for their raise as well, and what is
    // kept is dropped.
    void stopAnswering();
    // In the first instance that ends because its user chose so while later
    // starts waited on it (the update's error box answered Cancel): those
    // starts end with it, and so do those made before this call that come
    // later; starts made later are told that it is ending, and run.
    void declineWaitingStarts();
    // In the first instance: whether the program has been asked to end,
    // asked before each answer to a later start and each delivery. Once it
    // says so, all goes as after stopAnswering(), though the event loop may
    // not know yet. It must be safe to call on any thread at any time.
    void setEndRequested(bool (*requested)());
    // In the first instance, as it hands its place to a program that starts
    // once this one has ended (the one an update helper starts, or the one
    // a launch from the window starts to apply the update): later starts,
    // also the ones waiting now, are told to ask that program until this one
    // is ending (see stopAnswering). The mark says
    // so once this instance has let go of the lock, naming this process
    // until helperStarted(); raises kept so far are that program's to serve.
    void handOver();
    // In the first instance that handed over, once the process the update
    // goes on in runs (the helper, or the program the launch started): the
    // mark names that process, so that later starts wait for as long as it
    // lives (0: a helper whose process is not known; the mark then holds
    // them for updateHandOverWait at most).
    void helperStarted(qint64 processId);
    // In the first instance whose handover came to nothing (the update
    // failed, and the program runs on or ends): later starts are answered
    // again, and the mark goes.
    void resumeAnswering();

Q_SIGNALS:
    // A later instance's message, in the first instance, on this object's
    // thread once deliverMessages() was called.
    void messageReceived(const QByteArray &message);

private:
    // A message kept for delivery; a raise carries the number of the
    // connection that waits for it to be served (0: none waits).
    struct Kept {
        QByteArray message;
        quint64 connection = 0;
    };

    // Takes the lock if it is free; the first instance starts answering.
    void lock();
    void listen();
    // Answering thread: reads a start's message and answers it.
    void answer(QLocalSocket *socket);
    // Answering thread: keeps a whole message and gives it the first answer;
    // a raise's connection stays open until finished.
    void take(QLocalSocket *socket, const QByteArray &message);
    // Any thread: keeps a message that no connection waits on.
    void keep(const QByteArray &message);
    void deliver();
    // Once the grace after acting on raises has gone by with the program
    // running on: their starts are told so.
    void serve(const QList<quint64> &connections);
    // Gives the raises' connections (all when empty) their last answer, on
    // the answering thread; returns once they have it.
    void finish(const QList<quint64> &connections, char answer);
    // The instance is ending from now on: what is kept is dropped, and the
    // starts waiting get `answer` as their last.
    void endWith(char answer);
    // Answering thread: tells the starts waiting that the instance is alive,
    // or that it is ending once the end was requested.
    void beat();
    // Answering thread: the heartbeat runs while starts wait, and only then.
    void beatWhileWaiting();
    // With m_mutex held: whether the instance is ending, as stopAnswering()
    // or the end requested make it; what is kept is dropped once it is.
    bool isEnding();
    // Whether an updated program is yet to take the lock that was handed
    // over to it, as the mark says; a mark whose process is gone (or, naming
    // none, older than any update waits for) is taken away.
    bool updateInFlight() const;
    // The instance that handed over to this start, while it lives: none but
    // for the program started in its place (Start::AfterUpdate).
    std::optional<UpdateHandOver::Process> predecessor() const;
    // The mark of the user's choice to end the program while starts waited
    // (see declineWaitingStarts).
    QString declinedMark() const;
    // Whether this start's process began before that choice; a mark of a
    // choice made before this start is taken away.
    bool declinedBeforeThisStart() const;
    QString handOverMark() const;
    // The mark of an update handed over, naming the process it waits on.
    void writeHandOverMark(qint64 processId);

    // How a raise goes when nobody listens on the socket: the first instance
    // takes the lock a moment before it listens, so a start tries again
    // until the time-out; while waiting for the lock, a start asks once and
    // hears no answer at once.
    enum class IfNotListening { TryAgain, GiveUp };
    // What one exchange came to, with whether anybody listened, and whether
    // the first instance said so itself (not by hanging up or saying nothing).
    struct Exchange {
        Raise raise = Raise::Unanswered;
        bool listened = false;
        bool answered = false;
    };
    // Sends the raise and reads the answers, within `timeout` between them.
    Exchange sendRaise(IfNotListening ifNotListening, std::chrono::milliseconds timeout);

    const std::chrono::milliseconds m_raiseTimeout;
    const std::chrono::milliseconds m_servedGrace;
    const Start m_start;
    QString m_folder;
    QString m_folderError;
    QString m_name;
    std::unique_ptr<KDSingleApplication> m_application;
    // The mark of an update handed over, beside the lock.
    UpdateHandOver m_handOver{{}, {}};
    // This start was made before the user ended the program it waited on
    // (see lock()): it holds no lock, and ends with that choice.
    bool m_declined = false;
    // The lock was free, but left to an updated program (see lock()).
    bool m_leftToUpdate = false;
    // Where later starts are answered (see listen()); only in the first
    // instance.
    std::unique_ptr<QThread> m_answering;
    // Lives on the answering thread; the main thread hands it work.
    QObject *m_answerer = nullptr;
    // Answering thread only: the connections of raises not yet served, and
    // the heartbeat that tells them the instance is alive.
    QHash<quint64, QLocalSocket *> m_waiting;
    QTimer *m_heartbeat = nullptr;
    // Shared with the answering thread.
    QMutex m_mutex;
    QList<Kept> m_kept;
    quint64 m_lastConnection = 0;
    bool m_ending = false;
    bool (*m_endRequested)() = nullptr;
    // Handed over to an updated program (see handOver()).
    bool m_handedOver = false;
    // This object's thread only.
    bool m_delivering = false;
};
