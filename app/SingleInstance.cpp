#include "app/SingleInstance.h"

#include "app/InstanceFolder.h"
#include "app/ProcessIdentity.h"
#include "app/TakeOverWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QSaveFile>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <kdsingleapplication.h>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// A later instance's message is a few bytes; a peer that announces more is
// no instance of this program.
constexpr quint32 messageLimit = 4096;
// How long an instance that handed over and is ended by the program in its
// place is given to end once asked, before it is forced: as long as the
// update helper gives one.
constexpr std::chrono::milliseconds predecessorEndGrace = std::chrono::seconds(5);

} // namespace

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
    m_handOver = UpdateHandOver(m_folder, m_name);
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
    m_application = lockInstance(m_folder, m_name);
    if (!m_application->isPrimaryInstance())
        return;
    if ((m_leftToUpdate = updateInFlight())) {
        m_application.reset();
        return;
    }
    if (m_start == Start::Plain && (m_declined = declinedBeforeThisStart())) {
        m_application.reset();
        return;
    }
    if (m_start == Start::AfterUpdate)
        m_handOver.clear();
    // A later start of an earlier version speaks through the library alone;
    // it is answered all the same, though it waits for no answer.
    connect(m_application.get(), &KDSingleApplication::messageReceived, this,
            [this](const QByteArray &message) { keep(message); });
    listen();
}

bool SingleInstance::updateInFlight() const
{
    return m_start != Start::AfterUpdate && m_handOver.inFlight();
}

SingleInstance::TakeOver SingleInstance::takeOver(std::chrono::milliseconds wait, Raise told)
{
    if (!hasFolder())
        return TakeOver::Held;
    // The program started in the place of an instance that handed over to
    // it waits for that instance only so long (see TakeOverWait).
    const auto predecessorLives = [this] { return predecessor().has_value(); };
    if (wait <= std::chrono::milliseconds::zero() && told == Raise::Unanswered) {
        if (!isPrimaryInstance())
            lock();
        if (m_declined)
            return TakeOver::Declined;
        if (isPrimaryInstance())
            return TakeOver::Taken;
        if (!m_leftToUpdate && !predecessorLives())
            return TakeOver::Held;
    }
    TakeOverWait waiting(wait, m_raiseTimeout, told, predecessorLives);
    for (;;) {
        if (!isPrimaryInstance())
            lock();
        if (m_declined)
            return TakeOver::Declined;
        if (isPrimaryInstance())
            return TakeOver::Taken;
        // An update handed over holds the wait for as long as it is under
        // way: the updated program takes the lock once the helper has
        // applied it, and a helper that failed or died lets the wait go on.
        if (m_leftToUpdate) {
            waiting.updateUnderWay();
            QThread::msleep(50);
            continue;
        }
        const Exchange exchange = sendRaise(IfNotListening::GiveUp, waiting.patience());
        TakeOverWait::Next next = TakeOverWait::Next::AskAgain;
        switch (exchange.raise) {
        case Raise::Raised:
            return TakeOver::Raised;
        case Raise::Declined:
            return TakeOver::Declined;
        case Raise::Updating:
        case Raise::Ending:
            next = waiting.heard(exchange.raise, exchange.answered);
            break;
        case Raise::Unanswered:
            next = waiting.heardNothing(exchange.listened);
            break;
        }
        if (next == TakeOverWait::Next::Held)
            return TakeOver::Held;
        if (next == TakeOverWait::Next::Overdue)
            return TakeOver::Overdue;
        QThread::msleep(exchange.listened ? 50 : 20);
    }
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
        // An instance that handed over and is ending (its teardown may stall
        // as any does) is met as any ending instance: the wait for it is
        // bounded, and the program it handed over to ends it in time.
        if (isEnding()) {
            reply = instanceEnding;
        } else if (m_handedOver) {
            reply = instanceUpdating;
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
    // Left before any start is told, and before the lock is let go: a start
    // made before the user's answer may reach this instance only after it.
    // The moment is on the clock since boot, and holds only in this boot.
    const std::optional<quint64> now = clockTicksNow();
    const QByteArray boot = bootId();
    if (now && !boot.isEmpty()) {
        QSaveFile mark(declinedMark());
        const QByteArray moment = boot + ' ' + QByteArray::number(*now) + '\n';
        if (!mark.open(QIODevice::WriteOnly) || mark.write(moment) != moment.size() || !mark.commit())
            qWarning("A start made before the user ended the program may run it again: %s",
                     qPrintable(mark.errorString()));
    }
    endWith(instanceDeclined);
}

QString SingleInstance::declinedMark() const
{
    return m_folder + u'/' + besideLockName(u"declined", m_name);
}

bool SingleInstance::declinedBeforeThisStart() const
{
    QFile mark(declinedMark());
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    // "<boot> <moment>". The clock since boot starts over with every boot,
    // and the folder the mark lies in may outlive one (a temporary folder on
    // the disk): a mark of another boot holds nothing, nor does a moment
    // that this boot's clock is yet to reach. An earlier version's mark
    // names no boot, and is read as of another: a start it held wrongly
    // would end without a word and without the program, where one it lets
    // run wrongly at worst shows the same box again.
    const QList<QByteArray> fields = mark.read(128).trimmed().split(' ');
    mark.close();
    bool read = fields.size() == 2 && fields.at(0) == bootId();
    const quint64 declined = read ? fields.at(1).toULongLong(&read) : 0;
    const std::optional<quint64> started = processStartTime(QCoreApplication::applicationPid());
    const std::optional<quint64> now = clockTicksNow();
    if (read && started && now && *started <= declined && declined <= *now)
        return true;
    // This start came after that answer: the user starts the program anew.
    mark.remove();
    return false;
}

std::optional<UpdateHandOver::Process> SingleInstance::predecessor() const
{
    if (m_start != Start::AfterUpdate || !hasFolder())
        return std::nullopt;
    const std::optional<UpdateHandOver::Process> handing = m_handOver.handingInstance();
    if (!handing || handing->id == QCoreApplication::applicationPid())
        return std::nullopt;
    return handing;
}

bool SingleInstance::endPredecessor()
{
    const std::optional<UpdateHandOver::Process> handing = predecessor();
    if (!handing)
        return true;
    qWarning("The instance that handed its place to this one has not ended in time: it is ended");
    // From now on the update waits on this process: no other start takes the
    // lock that this one is about to take.
    m_handOver.nameInPlaceOf(*handing);
    return endProcess(handing->id, handing->started, int(predecessorEndGrace.count()));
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
    m_handOver.name(QCoreApplication::applicationPid());
    {
        const QMutexLocker locker(&m_mutex);
        m_handedOver = true;
        m_kept.removeIf([](const Kept &kept) { return kept.connection != 0; });
    }
    finish({}, instanceUpdating);
}

void SingleInstance::helperStarted(qint64 processId)
{
    m_handOver.name(processId);
}

void SingleInstance::resumeAnswering()
{
    m_handOver.clear();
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
    if (m_declined)
        return Raise::Declined;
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
        if (m_declined)
            return {Raise::Declined, false};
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
