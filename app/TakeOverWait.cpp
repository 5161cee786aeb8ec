/*
 * Decides from each answer or silence whether a start asks again or gives up. One clock starts
 * with the first Updating or Ending, another with the first try that nobody listened to. While a
 * predecessor lives, its own deadline, running since construction, overrides both.
 */
#include "app/TakeOverWait.h"

#include "app/UpdateHandOver.h"

#include <algorithm>

using namespace std::chrono_literals;

TakeOverWait::TakeOverWait(std::chrono::milliseconds wait, std::chrono::milliseconds raiseTimeout,
                           SingleInstance::Raise told, std::function<bool()> predecessorLives)
    : m_wait(wait)
    , m_raiseTimeout(raiseTimeout)
    , m_predecessorLives(std::move(predecessorLives))
    , m_predecessorDeadline(wait)
{
    note(told);
}

std::chrono::milliseconds TakeOverWait::patience() const
{
    // With 2 s left for the predecessor, a patience of 5 s becomes 2 s; past the deadline 1 ms
    // remains.
    const std::chrono::milliseconds patience =
        m_holderJustStarted ? std::max(m_raiseTimeout, updateHandOverWait) : m_raiseTimeout;
    // An exchange with a predecessor never outlasts the wait for it.
    if (waitsOnPredecessor())
        return std::clamp(std::chrono::milliseconds(m_predecessorDeadline.remainingTime()), 1ms, patience);
    return patience;
}

void TakeOverWait::updateUnderWay()
{
    note(SingleInstance::Raise::Updating);
    // The next Ending starts a full wait again, so time spent on the update does not count against
    // it.
    m_ending.reset();
    m_silent.invalidate();
}

TakeOverWait::Next TakeOverWait::heard(SingleInstance::Raise raise, bool answered)
{
    note(raise);
    // A mere hang-up keeps the longer patience.
    if (raise == SingleInstance::Raise::Ending && answered)
        m_holderJustStarted = false;
    m_silent.invalidate();
    // Needs m_ending set, by this raise or an earlier one.
    if (m_ending->hasExpired())
        return held();
    return Next::AskAgain;
}

TakeOverWait::Next TakeOverWait::heardNothing(bool listened)
{
    if (listened)
        return held();
    if (!m_silent.isValid())
        m_silent.start();
    // Both clocks must run out: with a wait of 10 s and a patience of 5 s, silence beginning at 8
    // s is held after 13 s.
    if ((!m_ending || m_ending->hasExpired()) && m_silent.elapsed() > patience().count())
        return held();
    return Next::AskAgain;
}

TakeOverWait::Next TakeOverWait::held() const
{
    if (!waitsOnPredecessor())
        return Next::Held;
    return m_predecessorDeadline.hasExpired() ? Next::Overdue : Next::AskAgain;
}

bool TakeOverWait::waitsOnPredecessor() const
{
    return m_predecessorLives && m_predecessorLives();
}

void TakeOverWait::note(SingleInstance::Raise raise)
{
    if (raise == SingleInstance::Raise::Updating) {
        m_holderJustStarted = true;
        if (!m_toldUpdating) {
            m_toldUpdating = true;
            qInfo("The running instance is being updated: this start waits for the updated program");
        }
    } else if (raise == SingleInstance::Raise::Ending && !m_toldEnding) {
        m_toldEnding = true;
        qInfo("The running instance is ending: this start waits to take its place");
    }
    if ((raise == SingleInstance::Raise::Updating || raise == SingleInstance::Raise::Ending) && !m_ending)
        m_ending = QDeadlineTimer(m_wait);
}
