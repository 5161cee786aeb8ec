/*
 * Counts, per key, the terminal-asked polls that delivered it; pollRead must come before the
 * deliveries it covers.
 */
#include "tests/support/LedgerTerminalSends.h"

namespace tvtest {

void LedgerTerminalSends::pollRead(bool terminalAsked)
{
    m_terminalPoll = terminalAsked;
    m_thisPoll.clear();
}

void LedgerTerminalSends::delivered(const QString &key)
{
    // A key sent twice in one asked poll adds 1.
    if (!m_terminalPoll || m_thisPoll.contains(key))
        return;
    m_thisPoll.insert(key);
    ++m_sends[key];
}

void LedgerTerminalSends::clear()
{
    m_terminalPoll = false;
    m_thisPoll.clear();
    m_sends.clear();
}

} // namespace tvtest
