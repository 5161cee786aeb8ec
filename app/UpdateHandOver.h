#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// How long a mark of an update handed over holds later starts back when it
// names no process to watch (a helper whose process is not known).
inline constexpr std::chrono::milliseconds updateHandOverWait = std::chrono::minutes(2);

// The hand-over of the instance to an update, as the mark beside the lock
// tells later starts of it.
//
// An instance that hands its place to an updated program (the one an update
// helper starts, or the one a launch from the window starts to apply the
// update) says so to the starts that ask it (see SingleInstance), and leaves
// this mark before it lets go of the lock, so that a start that finds the
// lock free meanwhile does not take it: it would run the version being
// replaced, and the updated program would find it in its place and end.
// - The mark names the process the update waits on: the handing instance,
//   then the update helper (or the program the launch started), by its
//   number and its start time, so that no later process given the same
//   number is taken for it; and after it the handing instance, the same
//   way.
// - It holds later starts back for as long as that process lives; one whose
//   process has gone (the helper failed, rolled back or died, without
//   another program taking the lock) is taken away by the start that finds
//   it, and that start goes on. A mark that names no process (a helper whose
//   process is not known) holds them for updateHandOverWait at most, and one
//   from a clock set back since not at all. (tst_startup:
//   aMarkOfAnUpdateThatIsOverHoldsNoStartBack, the rows of this boot)
// - The program started in the place of the handing instance (the updated
//   one, the previous version the helper puts back, or the program the
//   launch started) is not held back by it, and takes it away once it holds
//   the lock.
// - The program the launch started waits for the handing instance to let go
//   of the lock only as long as a start waits for an ending instance (see
//   TakeOverWait): one that does not end in time (its teardown stalls, or
//   it stands still) is ended by that program, as the helper ends one at
//   start-up, and the mark names that program from then on, so that no
//   start takes the lock it is about to take.
// - An instance whose hand-over came to nothing (the update failed, and it
//   runs on or ends) takes it away itself.
// - The mark names the boot it was left in. The folder it lies in may
//   outlive a restart of the PC (a temporary folder on the disk), and the
//   processes it names are gone then, while their numbers and start times
//   may come back for others: a mark of another boot holds no start back,
//   whatever it names, and names no handing instance for the program in its
//   place to wait on or end; the start that finds it takes it away. A mark
//   of an earlier version names no boot and is read as before: in the
//   update onto this version, the instance that hands over is of that
//   version. (tst_startup: aMarkOfAnUpdateThatIsOverHoldsNoStartBack, the
//   rows of an earlier boot and of an earlier version;
//   aHolderThatHandedOverIsWaitedOnAsAnEndingOne, the row of a mark of an
//   earlier boot)
class UpdateHandOver
{
public:
    // A process by its number and start time.
    struct Process {
        qint64 id = 0;
        quint64 started = 0;
    };

    // The mark of the lock of `name` in `folder`.
    UpdateHandOver(const QString &folder, const QString &name);

    // In the instance that hands over: the mark names the process the update
    // waits on (0: one not known). Written whole or not at all, as a start
    // may read it at any moment.
    void name(qint64 processId) const;
    // In the program started in the place of `handing`, as it is about to
    // end it: the mark names this process, the one the update waits on now.
    void nameInPlaceOf(const Process &handing) const;
    // The mark goes.
    void clear() const;

    // In a later start: whether an updated program is yet to take the lock
    // that was handed over to it, as the mark says; a mark whose process is
    // gone (or, naming none, older than any update waits for) is taken away.
    bool inFlight() const;
    // The instance that handed over, as the mark names it, while it lives.
    std::optional<Process> handingInstance() const;

private:
    void write(const QByteArray &waitedOn, const QByteArray &handing) const;
    // The mark's fields but its boot (none for a mark that names no
    // process); nothing when there is no mark, or it is of another boot.
    std::optional<QList<QByteArray>> read() const;

    QString m_path;
};
