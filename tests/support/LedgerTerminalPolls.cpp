/*
 * Counts deliveries per key while a terminal-asked poll runs, and keeps a time span for each such
 * poll.
 */
#include "tests/support/LedgerTerminalPolls.h"

namespace tvtest {

void LedgerTerminalPolls::pollRead(bool terminalAsked, const QDateTime &at)
{
    // Reads the previous poll's flag before it is overwritten: when set, the last span is still
    // open.
    if (m_terminalPoll)
        m_polls.last().to = at;
    m_terminalPoll = terminalAsked;
    m_thisPoll.clear();
    if (terminalAsked)
        m_polls.append({at, QDateTime()});
}

void LedgerTerminalPolls::delivered(const QString &key)
{
    if (!m_terminalPoll || m_thisPoll.contains(key))
        return;
    m_thisPoll.insert(key);
    ++m_sends[key];
}

void LedgerTerminalPolls::clear()
{
    m_terminalPoll = false;
    m_thisPoll.clear();
    m_sends.clear();
    m_polls.clear();
}

} // namespace tvtest
