#pragma once

#include "tests/support/LedgerJudge.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tvtest {

// What a register received of one record of a ledger run, delivery by
// delivery, folded as the deliveries come, so that a long run keeps no more
// of a record than this: how many deliveries, how many gave the register
// other content of the record than the one before, the first and the last
// content it was given, and every value the hand-offs that gave it said
// besides the record.
//
// Every record a hand-off carries is a delivery: a posting that carries one
// twice, even alike, gives it twice, as two calls of the SQL register's
// routine do. And everything a register is given is judged: what a
// hand-off says besides its records (whether removed records are to be
// ignored, any field a posting carries beside its list) is each record's
// too, of every delivery, not only the last.
class LedgerDeliveries
{
public:
    // One record as a register received it, in the register's own names,
    // and what its hand-off said besides.
    struct Delivery {
        QString source;
        QJsonObject record;
        QJsonObject handOff;
    };

    // The records one posting to the cloud register gave it, in the order
    // it took them, each with every field of the posting besides its list:
    // of the posting's records, the first `taken` (all when negative)
    // reached the register.
    static QList<Delivery> ofPosting(const QJsonObject &body, bool invoices, qsizetype taken = -1);
    // One call of the SQL register's routine, from its arguments: its
    // IgnoreRemoved is the hand-off's, the others the record's.
    static Delivery ofCall(const QJsonObject &arguments, bool invoices);

    // The next delivery of the record.
    void add(const Delivery &delivery);

    int count() const { return m_count; }
    const QJsonObject &first() const { return m_first; }
    const QJsonObject &last() const { return m_last; }

    // The record's deliveries, as the judge takes them: the first and the
    // last with what their hand-offs said, and every value any of them said.
    void fill(LedgerJudge::Record &record) const;

private:
    int m_count = 0;
    int m_changes = 0;
    QJsonObject m_first;
    QJsonObject m_last;
    QJsonObject m_firstHandOff;
    QJsonObject m_lastHandOff;
    // By field, every value the hand-offs gave it, each once.
    QJsonObject m_handOffValues;
};

} // namespace tvtest
