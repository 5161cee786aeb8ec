#include "integration/handler/dropRepeats.h"

#include "integration/handler/PollLog.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

template <typename Item>
QList<Item *> dropRepeats(QList<Item *> items, const QString &prefix)
{
    // The kept records of each source id that came more than once.
    QHash<QString, QList<Item *>> seen;
    seen.reserve(items.size());
    QStringList differing;
    QList<Item *> kept;
    kept.reserve(items.size());
    for (Item *item : std::as_const(items)) {
        QList<Item *> &same = seen[polllog::sourceId(item)];
        const bool repeat = std::any_of(same.cbegin(), same.cend(), [item](const Item *other) { return item->sameAs(*other); });
        if (repeat) {
            delete item;
            continue;
        }
        if (same.size() == 1)
            differing << polllog::sourceId(item);
        same.append(item);
        kept.append(item);
    }
    if (!differing.isEmpty())
        polllog::logLine(prefix + QStringLiteral("Records that differ under one source id, of which the register keeps "
                                                 "one: %1")
                                      .arg(polllog::namedIds(differing)));
    return kept;
}

template QList<IntegrationItem *> dropRepeats<IntegrationItem>(QList<IntegrationItem *>, const QString &);
template QList<IntegrationInvoiceItem *> dropRepeats<IntegrationInvoiceItem>(QList<IntegrationInvoiceItem *>,
                                                                             const QString &);
