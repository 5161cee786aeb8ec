#pragma once

#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QString>
#include <QStringList>

#include <type_traits>

// What the poll, the reads of its partners and the hand-off of their records
// share: how they write a line and name records, and a record's source id
// and date whichever its kind.
namespace polllog {

// The program's log lines of a poll go out at info level, unquoted, as the
// logger writes them.
void logLine(const QString &line);

// The source ids (or records), the first `named` by name and the rest
// counted.
QString namedIds(const QStringList &ids, qsizetype named = 20);

// Between a hand-off's prefix and what it says of one record.
inline const QString handOverIndent(8, u' ');

// The poll's name in its log lines.
template <typename Item>
QString pollName()
{
    return std::is_same_v<Item, IntegrationItem> ? QStringLiteral("IntegrationHandler::pollPrescriptions")
                                                 : QStringLiteral("IntegrationHandler::pollInvoices");
}

inline QString sourceId(const IntegrationItem *item)
{
    return item->integrationSourceID();
}

inline QString sourceId(const IntegrationInvoiceItem *item)
{
    return item->invoiceSourceID();
}

// The moment a record is dated by: a script's dispensing, an invoice's
// receipt.
inline QDateTime dated(const IntegrationItem *item)
{
    return item->dispensedDate();
}

inline QDateTime dated(const IntegrationInvoiceItem *item)
{
    return item->dateReceived();
}

} // namespace polllog
