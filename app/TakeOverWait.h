#pragma once

#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <chrono>
#include <optional>

// How long a later start waits for the place of a first instance it was
// told of (see SingleInstance::takeOver), by what it has been told so far:
// - Told that the instance is ending: it waits for the lock to be let go
//   within its wait for an ending instance (`wait`); then the lock is held.
// - Told that it is being updated (by the instance, or by the mark of its
//   hand-over while nobody holds the lock): it waits for as long as the
//   update is under way (see UpdateHandOver), and gives the program that
//   then holds the lock as long to answer as it gave the update
//   (updateHandOverWait): that program has only just started, and on a
//   loaded PC its first answer may come later than a running instance's.
// - Once that program has said that it is ending, it runs, and it gets the
//   raise's time-out as any does; a hang-up (the instance that handed over,
//   ended by the helper) is no such answer.
// - Nobody listening (the ending instance has stopped listening and is
//   about to let go, or the one that took the lock is about to listen): the
//   lock is held only once nobody has listened for longer than the holder
//   may be silent, and past the wait for an ending instance.
// - A holder that takes the raise and says nothing is stopped: the lock is
//   held at once.
class TakeOverWait
{
public:
    // What a wait's turn comes to.
    enum class Next { AskAgain, Held };

    // `told` is what the start's raise was answered, when it asked first.
    TakeOverWait(std::chrono::milliseconds wait, std::chrono::milliseconds raiseTimeout,
                 SingleInstance::Raise told);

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

    const std::chrono::milliseconds m_wait;
    const std::chrono::milliseconds m_raiseTimeout;
    // How long the instance said that it is ending, and how long the lock's
    // holder has not listened: the one it took from the ending instance (a
    // start in its place, or the updated program) listens a moment after.
    std::optional<QDeadlineTimer> m_ending;
    QElapsedTimer m_silent;
    bool m_toldUpdating = false;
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
