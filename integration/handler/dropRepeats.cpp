#include "integration/handler/dropRepeats.h"

#include "integration/handler/PollLog.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

template <typename Item>
QList<Item *> dropRepeats(QList<Item *> items, const QString &prefix)
{
    // Walked from the end, so that of copies that say the same the last one
    // is kept, in its place: of copies a, b, a the register keeps the one it
    // is given last, which must be the partner's last, a, not b.
    QHash<QString, QList<Item *>> seen; // the kept records of each source id
    seen.reserve(items.size());
    QStringList differing;
    QList<Item *> kept;
    kept.reserve(items.size());
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        Item *item = *it;
        QList<Item *> &same = seen[polllog::sourceId(item)];
        const bool repeat = std::any_of(same.cbegin(), same.cend(), [item](const Item *other) { return item->sameAs(*other); });
        if (repeat) {
            delete item;
            continue;
        }
        if (same.size() == 1)
            differing.prepend(polllog::sourceId(item));
        same.append(item);
        kept.append(item);
    }
    std::reverse(kept.begin(), kept.end());
    if (!differing.isEmpty())
        polllog::logLine(prefix + QStringLiteral("Records that differ under one source id, of which the register keeps "
                                                 "one: %1")
                                      .arg(polllog::namedIds(differing)));
    return kept;
}

template QList<IntegrationItem *> dropRepeats<IntegrationItem>(QList<IntegrationItem *>, const QString &);
template QList<IntegrationInvoiceItem *> dropRepeats<IntegrationInvoiceItem>(QList<IntegrationInvoiceItem *>,
                                                                             const QString &);
