#pragma once

#include <QList>
#include <QString>

class IntegrationInvoiceItem;
class IntegrationItem;

// The records of a hand-off with every repeat of a record taken out and
// deleted: the register keeps one record per source id, so a copy that says
// the same adds nothing. Of copies that say the same, the last is kept, in
// its place: the register keeps what it is given last, which must be what
// the partner said last. Records that share a source id but differ are all
// kept, in that order, and each such id is named in the log under `prefix`:
// the register keeps only one of them.
template <typename Item>
QList<Item *> dropRepeats(QList<Item *> items, const QString &prefix);

extern template QList<IntegrationItem *> dropRepeats<IntegrationItem>(QList<IntegrationItem *>, const QString &);
extern template QList<IntegrationInvoiceItem *> dropRepeats<IntegrationInvoiceItem>(QList<IntegrationInvoiceItem *>,
                                                                                    const QString &);
