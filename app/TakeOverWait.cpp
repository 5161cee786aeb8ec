#include "app/TakeOverWait.h"

#include "app/UpdateHandOver.h"

#include <algorithm>

TakeOverWait::TakeOverWait(std::chrono::milliseconds wait, std::chrono::milliseconds raiseTimeout,
                           SingleInstance::Raise told)
    : m_wait(wait)
    , m_raiseTimeout(raiseTimeout)
{
    note(told);
}

std::chrono::milliseconds TakeOverWait::patience() const
{
    return m_holderJustStarted ? std::max(m_raiseTimeout, updateHandOverWait) : m_raiseTimeout;
}

void TakeOverWait::updateUnderWay()
{
    note(SingleInstance::Raise::Updating);
    m_silent.invalidate();
}

TakeOverWait::Next TakeOverWait::heard(SingleInstance::Raise raise, bool answered)
{
    note(raise);
    if (raise == SingleInstance::Raise::Ending && answered)
        m_holderJustStarted = false;
    m_silent.invalidate();
    if (raise == SingleInstance::Raise::Ending && m_ending->hasExpired())
        return Next::Held;
    return Next::AskAgain;
}

TakeOverWait::Next TakeOverWait::heardNothing(bool listened)
{
    if (listened)
        return Next::Held;
    if (!m_silent.isValid())
        m_silent.start();
    if ((!m_ending || m_ending->hasExpired()) && m_silent.elapsed() > patience().count())
        return Next::Held;
    return Next::AskAgain;
}

void TakeOverWait::note(SingleInstance::Raise raise)
{
    if (raise == SingleInstance::Raise::Updating)
        m_holderJustStarted = true;
    if (raise == SingleInstance::Raise::Updating && !m_toldUpdating) {
        m_toldUpdating = true;
        qInfo("The running instance is being updated: this start waits for the updated program");
    } else if (raise == SingleInstance::Raise::Ending && !m_ending) {
        m_ending = QDeadlineTimer(m_wait);
        qInfo("The running instance is ending: this start waits to take its place");
    }
}
