#pragma once

#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <optional>

// How long a later start waits for the place of a first instance it was
// told of (see SingleInstance::takeOver), by what it has been told so far.
// No start waits without a bound, nor ends without a word:
// - Told by the lock's holder that it is ending, or that it has handed its
//   place to an update (and still holds the lock: its teardown may stall as
//   any does), the start waits for the lock to be let go within its wait
//   for an ending instance (`wait`), from the first such answer; then the
//   lock is held, and the start says that the instance does not answer.
//   (tst_startup: aHolderThatHandedOverIsWaitedOnAsAnEndingOne, the plain
//   starts' rows)
// - Told by the mark of a hand-over, while nobody holds the lock, that the
//   update is under way, it waits for as long as it is (see
//   UpdateHandOver); the program that then holds the lock is a new holder,
//   and any wait for it to end begins afresh.
// - It gives the program that holds the lock after a hand-over as long to
//   answer as it gave the update (updateHandOverWait): that program has only
//   just started, and on a loaded PC its first answer may come later than a
//   running instance's. Once that program has said that it is ending, it
//   runs, and it gets the raise's time-out as any does; a hang-up (the
//   instance that handed over, ended by the helper) is no such answer.
// - Nobody listening (the ending instance has stopped listening and is
//   about to let go, or the one that took the lock is about to listen): the
//   lock is held only once nobody has listened for longer than the holder
//   may be silent, and past the wait for an ending instance.
// - A holder that takes the raise and says nothing is stopped: the lock is
//   held at once.
// - The program started in the place of an instance that handed over to it
//   (the one an update launched from the window starts) waits for that
//   instance, while it lives, only within `wait` from the start of the
//   wait, whatever it answers or if it is silent or stopped; then it is
//   overdue, and the start ends it and takes its place, as the update
//   helper ends a program that does not end in time.
//   (tst_startup: aHolderThatHandedOverIsWaitedOnAsAnEndingOne, the rows of
//   the program started in its place)
class TakeOverWait
{
public:
    // What a wait's turn comes to.
    enum class Next {
        AskAgain,
        Held, // the lock was not let go in time, or its holder does not answer
        Overdue, // the instance that handed over to this start did not end in time
    };

    // `told` is what the start's raise was answered, when it asked first.
    // `predecessorLives`, for a start in the place of an instance that
    // handed over to it: whether that instance still runs.
    TakeOverWait(std::chrono::milliseconds wait, std::chrono::milliseconds raiseTimeout,
                 SingleInstance::Raise told, std::function<bool()> predecessorLives = {});

    // How long the lock's holder may not answer.
    std::chrono::milliseconds patience() const;
    // The mark says that the update is under way, and nobody holds the lock.
    void updateUnderWay();
    // The holder said that it is ending, or being updated (`answered`: it
    // said so itself, rather than hang up).
    Next heard(SingleInstance::Raise raise, bool answered);
    // Nobody answered: nobody listened, or (`listened`) the holder took the
    // raise and said nothing.
    Next heardNothing(bool listened);

private:
    void note(SingleInstance::Raise raise);
    // The holder has not let go in time.
    Next held() const;
    bool waitsOnPredecessor() const;

    const std::chrono::milliseconds m_wait;
    const std::chrono::milliseconds m_raiseTimeout;
    const std::function<bool()> m_predecessorLives;
    const QDeadlineTimer m_predecessorDeadline;
    // How long the holder said that it is ending, or handed over, and how
    // long the lock's holder has not listened: the one it took from the
    // ending instance (a start in its place, or the updated program) listens
    // a moment after.
    std::optional<QDeadlineTimer> m_ending;
    QElapsedTimer m_silent;
    bool m_toldUpdating = false;
    bool m_toldEnding = false;
    // The one that takes the lock after a hand-over is a program just
    // started (the updated one, or the version the helper put back or
    // started again): its code is yet to be read from the disk, and a loaded
    // PC may not run it for seconds. One that has said it is ending runs,
    // though, and its silence from then on is that of any instance that
    // stands still; not so one that just hung up (the instance that handed
    // over, ended by the helper): the program the helper starts again may be
    // the next to hold the lock.
    bool m_holderJustStarted = false;
};
