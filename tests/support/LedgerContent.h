#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace tvtest {

// What the register should hold of a record a ledger run's partner entered:
// every field it stores, in its own names (the SQL register's arguments, the
// cloud's posting), as the partner returns the record. The partners enter
// every record alike but for its number and its moment, so one template per
// partner and kind of record says it all (tests/data/ledger/records.json):
// "{n}" in a text is the record's number, "{n+K}" that number plus K,
// "{local:FORMAT}" and "{utc:FORMAT}" the moment it was entered at its
// partner, in local time or in UTC, "{timestamp}" that moment as PostgreSQL
// writes a timestamp. (Compound Direct's tenant gives a script's dispensed
// moment in UTC, with a "Z"; the SQL register is given it in the pharmacy's
// local time all the same, as every other partner's.) A changed script
// (voided, its product renamed) has the template's "changed" fields over the
// others. What a hand-off gives the register besides its records (the SQL
// register's IgnoreRemoved, a posting's ignore_removed), as the run's polls
// ask for it, is every record's: the register's template "hand-off".
class LedgerContent
{
public:
    enum class Form { Sql, Cloud };

    // `key` is the run's name of the record: its source id, "invoice "
    // before an invoice's. An unknown partner has an empty template, which
    // every field the register holds differs from.
    static QJsonObject expected(const QString &key, const QDateTime &entered, bool changed, Form form);

    // Puts the process, and the servers it starts from then on, in a
    // pharmacy's local time, ten hours ahead of UTC all year. A machine that
    // keeps UTC reads a moment given in UTC where local time is due (or the
    // other way round, or a date moved through the other) as the one its
    // partner returned; ten hours apart, every such field differs.
    static void keepPharmacyTime();
};

} // namespace tvtest
