#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace tvtest {

// The deliveries of a ledger run that a terminal asked for: those a poll a
// terminal's request started made, each record once a poll at most. A
// terminal asks for a window the agent no longer holds, and its poll sends
// what it reads again; a second send of a record in that same poll nobody
// asked for, and neither did anyone ask for what the scheduled polls around
// it send.
//
// A script poll's reads all come before its hand-offs, and one poll's
// hand-offs before the next poll's reads, so a poll's deliveries are those
// between its reads and the next poll's.
class LedgerTerminalSends
{
public:
    // A script poll's reads began; whether a terminal's request started it.
    void pollRead(bool terminalAsked);
    // A record (by its stored key) the register was given.
    void delivered(const QString &key);
    // The deliveries of the record a terminal asked for.
    int of(const QString &key) const { return m_sends.value(key); }
    void clear();

private:
    bool m_terminalPoll = false;
    // What the running terminal's poll delivered so far.
    QSet<QString> m_thisPoll;
    QHash<QString, int> m_sends;
};

} // namespace tvtest
