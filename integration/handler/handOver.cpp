#include "integration/handler/handOver.h"

#include "backend/db/Cancel.h"
#include "backend/db/Db.h"
#include "integration/handler/ConfirmedRecords.h"
#include "integration/handler/PollLog.h"
#include "integration/handler/dropRepeats.h"
#include "integration/handler/pairAnswers.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <utility>

using polllog::handOverIndent;
using polllog::logLine;
using polllog::sourceId;

namespace {

// A hand-off logs a line per record; a poll may bring ten thousand. The main
// thread writes them, and takes their digests, in slices of this many and
// lets the event loop run in between, so terminals, timers and the window
// are never kept waiting long.
constexpr int linesPerSlice = 256;

const QString tookOver = QStringLiteral("FAILED: Another register took over during the hand-off; the records go to it "
                                        "with the next poll");
const QString noRegister = QStringLiteral("FAILED: No register backend");

QCoro::Task<> yieldToEvents()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString scriptFields(const IntegrationItem *item)
{
    return QStringLiteral(": sourceID: ") + item->integrationSourceID() + QStringLiteral(", scriptNumber: ")
           + item->scriptNumber() + QStringLiteral(", name: ") + item->productName() + QStringLiteral(", tpp: ")
           + item->drugTPP() + QStringLiteral(", matchName: ") + item->matchName() + QStringLiteral(", S8: ")
           + yesNo(item->isS8());
}

// What sets scripts and invoices apart on their way to the backend; the
// hand-off itself is one for both. The epoch is a day of the pharmacy's:
// a record's date is the day of its moment on the pharmacy's clock, whatever
// zone the record was given in.
QDate handOverDate(const IntegrationItem *item)
{
    return item->dispensedDate().toLocalTime().date();
}

QDate handOverDate(const IntegrationInvoiceItem *item)
{
    return item->dateReceived().toLocalTime().date();
}

QString beforeEpochLine(const QString &name, const QString &, const IntegrationItem *item)
{
    return name + handOverIndent + QStringLiteral("Before Epoch Date") + scriptFields(item);
}

QString beforeEpochLine(const QString &, const QString &prefix, const IntegrationInvoiceItem *item)
{
    return prefix + handOverIndent + QStringLiteral("Before Epoch Date: sourceID: ") + item->invoiceSourceID()
           + QStringLiteral(", invoiceNumber: ") + item->invoiceNumber();
}

QString invoiceFields(const IntegrationInvoiceItem *item)
{
    return QStringLiteral(", sourceID: ") + item->invoiceSourceID() + QStringLiteral(", invoiceNumber: ")
           + item->invoiceNumber();
}

// The lines an answer logs, and how many.
qsizetype logAnswer(const QString &prefix, const QString &message, const IntegrationItem *item)
{
    logLine(prefix + handOverIndent + message + scriptFields(item));
    return 1;
}

qsizetype logAnswer(const QString &prefix, const QString &message, const IntegrationInvoiceItem *item)
{
    logLine(prefix + handOverIndent + message + invoiceFields(item));
    const QString lineIndent(12, u' ');
    const QList<IntegrationInvoiceLine> productLines = item->lines();
    for (const IntegrationInvoiceLine &line : productLines) {
        logLine(prefix + lineIndent + QStringLiteral("name: ") + line.incomingProductName + QStringLiteral(", tpp: ")
                + line.productTPP + QStringLiteral(", matchName: ") + line.matchName + QStringLiteral(", S8: ")
                + yesNo(line.s8) + QStringLiteral(", quantity: ") + QString::number(line.quantity));
    }
    return 1 + productLines.size();
}

QCoro::Task<db::Db::AddResult> addBatch(db::Db &backend, const QList<IntegrationItem *> &batch, bool ignoreRemoved)
{
    return backend.addIntegrationItem(batch, ignoreRemoved, db::Cancel::fresh());
}

QCoro::Task<db::Db::AddResult> addBatch(db::Db &backend, const QList<IntegrationInvoiceItem *> &batch,
                                        bool ignoreRemoved)
{
    return backend.addIntegrationInvoiceItem(batch, ignoreRemoved, db::Cancel::fresh());
}

// Whether the register took the record it answered: added, modified or
// deleted it. Any other code it answers takes nothing.
bool took(const QVariantMap &result)
{
    const int code = result.value(QStringLiteral("responseID")).toInt();
    return code >= 1 && code <= 3;
}

// Adds the source id to the list its response code names; other codes list
// it nowhere.
void sortOutcome(const QVariantMap &result, const QString &sourceId, QJsonArray &news, QJsonArray &modified,
                 QJsonArray &deleted)
{
    switch (result.value(QStringLiteral("responseID")).toInt()) {
    case 1:
        news.append(sourceId);
        break;
    case 2:
        modified.append(sourceId);
        break;
    case 3:
        deleted.append(sourceId);
        break;
    default:
        break;
    }
}

// The register in place, when it is still the one the hand-off began with.
db::Db *sameRegister(const db::Db::RegisterId &begunWith)
{
    db::Db *backend = db::currentDb.get();
    return backend && backend->registerId() == begunWith ? backend : nullptr;
}

} // namespace

template <typename Item>
QCoro::Task<bool> handOver(QList<Item *> items, HandOff handOff)
{
    const QString p = QStringLiteral("%1(%2 size %3)    ").arg(handOff.name, handOff.what).arg(items.size());
    // Every item received is deleted on the way out, whatever happens.
    const auto deleteItems = qScopeGuard([&items] { qDeleteAll(items); });
    const QPointer<QObject> owner = handOff.owner;
    logLine(p + QStringLiteral("START"));
    // A partner that read one record twice (at the edge of two pages, say)
    // sends it once.
    items = dropRepeats(std::move(items), p);

    QList<Item *> remaining;
    remaining.reserve(items.size());
    int logged = 0;
    for (Item *item : std::as_const(items)) {
        if (handOff.epoch.isValid() && handOverDate(item) < handOff.epoch) {
            logLine(beforeEpochLine(handOff.name, p, item));
            if (++logged % linesPerSlice == 0) {
                co_await yieldToEvents();
                if (!owner)
                    co_return false;
            }
        } else {
            remaining.append(item);
        }
    }

    // The copies of each source id, in the order they came: all go, or none.
    ConfirmedRecords *const book = handOff.book;
    QHash<QString, QList<QByteArray>> copies;
    if (book) {
        qsizetype digested = 0;
        for (const Item *item : std::as_const(remaining)) {
            // A digest takes a few microseconds; a window of ten thousand
            // records takes its turns of the event loop.
            if (++digested % linesPerSlice == 0) {
                co_await yieldToEvents();
                if (!owner)
                    co_return false;
            }
            copies[sourceId(item)].append(item->digest());
        }
    }

    // The register the batches go to, asked after the last turn of the event
    // loop before the first batch: what stays back is what this one holds.
    db::Db *const first = db::currentDb.get();
    if (!first) {
        logLine(p + noRegister);
        logLine(p + QStringLiteral("COMPLETE"));
        co_return false;
    }
    const db::Db::RegisterId registerId = first->registerId();
    // What the register holds of the records as they are; they stay back.
    QSet<QString> held;
    if (book) {
        book->keepFor(registerId);
        if (handOff.keepBack && !handOff.ignoreRemoved) {
            for (auto it = copies.cbegin(); it != copies.cend(); ++it) {
                if (book->has(it.key(), it.value(), handOff.window))
                    held.insert(it.key());
            }
            if (!held.isEmpty()) {
                const qsizetype before = remaining.size();
                remaining.removeIf([&held](const Item *item) { return held.contains(sourceId(item)); });
                logLine(p + QStringLiteral("%1 records the register has already, unchanged, do not go again")
                                .arg(before - remaining.size()));
                if (remaining.isEmpty()) {
                    if (handOff.held)
                        *handOff.held = held;
                    logLine(p + QStringLiteral("COMPLETE"));
                    co_return true;
                }
            }
        }
    }

    QJsonArray news, modified, deleted;
    bool handedOver = true;
    // The records of the batches the register answered whole, and those it
    // did not take by its answer. A batch that fails, or leaves a record
    // without an answer, says nothing of what the register holds of it.
    QSet<QString> taken;
    QSet<QString> notTaken;
    qsizetype answeredUpTo = 0;
    // One call for an empty list too: the backend hears of every hand-off.
    for (qsizetype from = 0; from == 0 || from < remaining.size(); from += recordsPerBatch) {
        db::Db *backend = sameRegister(registerId);
        if (!backend) {
            logLine(p + (db::currentDb ? tookOver : noRegister));
            handedOver = false;
            break;
        }
        const QList<Item *> batch = remaining.mid(from, recordsPerBatch);
        // From here on the register may hold the batch, whatever it answers.
        if (book) {
            for (const Item *item : batch)
                book->sent(sourceId(item));
        }
        const db::Db::AddResult result = co_await addBatch(*backend, batch, handOff.ignoreRemoved);
        if (!owner)
            co_return false;
        if (!result) {
            logLine(p + QStringLiteral("FAILED: ") + result.error());
            handedOver = false;
            break;
        }
        const std::optional<QList<QVariantMap>> answers = pairAnswers(batch, *result, p);
        if (!answers) {
            handedOver = false;
            break;
        }
        qsizetype written = 0;
        for (qsizetype i = 0; i < batch.size(); ++i) {
            if (written >= linesPerSlice) {
                written = 0;
                co_await yieldToEvents();
                if (!owner)
                    co_return false;
            }
            const QVariantMap &answer = answers->at(i);
            const Item *item = batch.at(i);
            written += logAnswer(p, answer.value(QStringLiteral("responseMessage")).toString(), item);
            sortOutcome(answer, sourceId(item), news, modified, deleted);
            if (took(answer))
                taken.insert(sourceId(item));
            else
                notTaken.insert(sourceId(item));
        }
        answeredUpTo = from + batch.size();
    }
    // The last batch went to the register that took the others; one that
    // took over meanwhile has none of them, nor of what stayed back.
    const bool sameToTheEnd = sameRegister(registerId) != nullptr;
    if (handedOver && !sameToTheEnd) {
        logLine(p + tookOver);
        handedOver = false;
    }
    if (handOff.held && sameToTheEnd) {
        // A record with a copy in the batch that failed, or in one never
        // sent, is not known to be held as it was read: the register may
        // have that copy, an earlier one, or none.
        for (qsizetype i = answeredUpTo; i < remaining.size(); ++i)
            notTaken.insert(sourceId(remaining.at(i)));
        *handOff.held = held + (taken - notTaken);
    }
    // Only a hand-off taken whole counts: the terminals hear of it, and what
    // it gave the register is confirmed. One that failed goes again whole,
    // and the terminals hear of it then.
    if (handedOver && book && book->keptFor(registerId)) {
        QSet<QString> confirmed;
        for (const Item *item : std::as_const(remaining)) {
            const QString id = sourceId(item);
            if (!confirmed.contains(id)) {
                confirmed.insert(id);
                book->confirm(id, copies.value(id), handOff.window);
            }
        }
    }
    if (handedOver && handOff.announce) {
        if (!co_await handOff.announce(std::move(news), std::move(modified), std::move(deleted)))
            co_return true;
    }
    logLine(p + QStringLiteral("COMPLETE"));
    co_return handedOver;
}

template QCoro::Task<bool> handOver<IntegrationItem>(QList<IntegrationItem *>, HandOff);
template QCoro::Task<bool> handOver<IntegrationInvoiceItem>(QList<IntegrationInvoiceItem *>, HandOff);
