#pragma once

#include <QString>

#include <chrono>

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
//   number is taken for it.
// - It holds later starts back for as long as that process lives; one whose
//   process has gone (the helper failed, rolled back or died, without
//   another program taking the lock) is taken away by the start that finds
//   it, and that start goes on. A mark that names no process (a helper whose
//   process is not known) holds them for updateHandOverWait at most, and one
//   from a clock set back since not at all.
// - The program started in the place of the handing instance (the updated
//   one, the previous version the helper puts back, or the program the
//   launch started) is not held back by it, and takes it away once it holds
//   the lock.
// - An instance whose hand-over came to nothing (the update failed, and it
//   runs on or ends) takes it away itself.
class UpdateHandOver
{
public:
    // The mark of the lock of `name` in `folder`.
    UpdateHandOver(const QString &folder, const QString &name);

    // In the instance that hands over: the mark names the process the update
    // waits on (0: one not known). Written whole or not at all, as a start
    // may read it at any moment.
    void name(qint64 processId) const;
    // The mark goes.
    void clear() const;

    // In a later start: whether an updated program is yet to take the lock
    // that was handed over to it, as the mark says; a mark whose process is
    // gone (or, naming none, older than any update waits for) is taken away.
    bool inFlight() const;

private:
    QString m_path;
};
