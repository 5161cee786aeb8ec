#include "integration/handler/readIntegration.h"

#include "integration/handler/PollLog.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QSet>
#include <QStringList>

#include <type_traits>
#include <variant>

using polllog::logLine;

template <typename Item>
QCoro::Task<Reading<Item>> readIntegration(QString identifier, QPointer<IntegrationApi> integration,
                                           MissingItemBook::Window window, MissingItemBook::Read read,
                                           QPointer<MissingItemBook> book)
{
    constexpr bool scripts = std::is_same_v<Item, IntegrationItem>;
    using Complete = std::conditional_t<scripts, tip::ScriptsCompleteResult, tip::InvoicesCompleteResult>;
    const QString name = polllog::pollName<Item>();
    // An integration that went in the middle of a poll had records of the
    // window that nobody read: the poll was not read whole.
    const auto gone = [&] {
        logLine(name + QStringLiteral("    FAILED: The integration %1 went in the middle of the poll").arg(identifier));
        return Reading<Item>{{}, Reading<Item>::Failed, {}, {}};
    };
    if (!integration)
        co_return gone();
    if (!(scripts ? integration->isPrescriptionsEnabled() : integration->isInvoicesEnabled()))
        co_return Reading<Item>{{}, Reading<Item>::Skipped, {}, {}};
    if (!integration->isActive()) {
        if (!integration->isEnabled())
            co_return Reading<Item>{{}, Reading<Item>::Skipped, {}, {}};
        // A connection test may wait in an event loop of its own.
        const bool activated = integration->tryActivate();
        if (!integration)
            co_return gone();
        // An enabled partner that cannot be reached now still has its
        // records of the window: the mark must not move past them.
        if (!activated)
            co_return Reading<Item>{{}, Reading<Item>::Failed, {}, {}};
    }
    const bool part = read == MissingItemBook::Read::Part;
    auto result = co_await [&] {
        if constexpr (scripts)
            return integration->getScripts({window.from, window.to, part});
        else
            return integration->getInvoices({window.from, window.to, part});
    }();
    if (auto *complete = std::get_if<Complete>(&result)) {
        QList<Item *> items;
        if constexpr (scripts)
            items = std::move(complete->prescriptions);
        else
            items = std::move(complete->invoices);
        if (!integration) {
            qDeleteAll(items);
            co_return gone();
        }
        // The book goes only with the handler, whose poll then ends unread.
        if (!book) {
            qDeleteAll(items);
            co_return Reading<Item>{{}, Reading<Item>::Failed, {}, {}};
        }
        // Copies under one source id that differ in their dates: the
        // earliest holds the most.
        MissingItemBook::Returned returned;
        returned.reserve(items.size());
        for (const Item *item : std::as_const(items)) {
            const QDateTime dated = polllog::dated(item);
            const auto found = returned.find(polllog::sourceId(item));
            if (found == returned.end())
                returned.insert(polllog::sourceId(item), dated);
            else if (dated.isValid() && (!found->isValid() || dated < *found))
                *found = dated;
        }
        const MissingItemBook::Awaited awaited =
            book->leftOut(identifier, scripts ? MissingItemBook::Kind::Scripts : MissingItemBook::Kind::Invoices, window,
                          returned, complete->missing, read);
        if (awaited.isEmpty())
            co_return Reading<Item>{std::move(items), Reading<Item>::Whole, {}, {}};
        // Those may still come: the mark stays before them. What did come
        // goes now; the polls until then send it again, as after any poll
        // that was not whole.
        // "%1 <verb> %2 records of %3 to %4 <what they are>"
        const auto logWaits = [&](const tip::MissingItems &waits, const QString &said) {
            if (waits.isEmpty())
                return;
            QStringList ids;
            for (const tip::MissingItem &item : waits)
                ids << item.text();
            logLine(name + QStringLiteral("    ")
                    + said.arg(identifier)
                          .arg(waits.size())
                          .arg(window.from.toString(Qt::ISODateWithMs), window.to.toString(Qt::ISODateWithMs))
                    + QStringLiteral("; its other records go on, the mark waits for these from %1 until they come or "
                                     "are given up: %2")
                          .arg(awaited.from.toString(Qt::ISODateWithMs), polllog::namedIds(ids)));
        };
        logWaits(awaited.items, QStringLiteral("%1 named %2 records of %3 to %4 that it did not return"));
        logWaits(awaited.seen, QStringLiteral("%1 left out %2 records of %3 to %4 that an earlier read returned and the "
                                              "register has not had since"));
        // What only may lie in what the partner's reads have still to
        // reach is no record left out yet: it holds the mark, and says
        // nothing.
        QSet<QString> waitsFor = awaited.pending;
        for (const tip::MissingItems *waits : {&awaited.items, &awaited.seen})
            for (const tip::MissingItem &item : *waits)
                waitsFor.insert(item.sourceId);
        const QDateTime waitsFrom = !awaited.from.isValid()
                                            || (awaited.pendingFrom.isValid() && awaited.pendingFrom < awaited.from)
                                        ? awaited.pendingFrom
                                        : awaited.from;
        co_return Reading<Item>{std::move(items), Reading<Item>::Waiting, waitsFrom, std::move(waitsFor)};
    }
    if (!integration)
        co_return gone();
    if (std::holds_alternative<tip::SplitWindowResult>(result))
        co_return Reading<Item>{{}, Reading<Item>::OverCap, {}, {}};
    if (std::holds_alternative<tip::DeactivateResult>(result))
        integration->setActive(false);
    co_return Reading<Item>{{}, Reading<Item>::Failed, {}, {}};
}

template QCoro::Task<Reading<IntegrationItem>>
readIntegration<IntegrationItem>(QString, QPointer<IntegrationApi>, MissingItemBook::Window, MissingItemBook::Read,
                                 QPointer<MissingItemBook>);
template QCoro::Task<Reading<IntegrationInvoiceItem>>
readIntegration<IntegrationInvoiceItem>(QString, QPointer<IntegrationApi>, MissingItemBook::Window,
                                        MissingItemBook::Read, QPointer<MissingItemBook>);
