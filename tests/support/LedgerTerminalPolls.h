#pragma once

#include "tests/support/LedgerJudge.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace tvtest {

// The script polls of a ledger run that a terminal's request started: when
// each ran, and which deliveries it made, each record once a poll at most. A
// terminal asks for a window the agent no longer holds, and its poll sends
// what it reads again; a second send of a record in that same poll nobody
// asked for, and neither did anyone ask for what the scheduled polls around
// it send.
//
// A script poll's reads all come before its hand-offs, and one poll's
// hand-offs before the next poll's reads, so a poll runs from its reads to
// the next poll's, and its deliveries are those made in between.
class LedgerTerminalPolls
{
public:
    // A script poll's reads began at `at`; whether a terminal's request
    // started it.
    void pollRead(bool terminalAsked, const QDateTime &at = QDateTime::currentDateTime());
    // A record (by its stored key) the register was given.
    void delivered(const QString &key);
    // The deliveries of the record a terminal asked for.
    int sendsOf(const QString &key) const { return m_sends.value(key); }
    // When the terminals' polls ran; the one still running has no end.
    const QList<LedgerJudge::Span> &polls() const { return m_polls; }
    void clear();

private:
    bool m_terminalPoll = false;
    // What the running terminal's poll delivered so far.
    QSet<QString> m_thisPoll;
    QHash<QString, int> m_sends;
    QList<LedgerJudge::Span> m_polls;
};

} // namespace tvtest
