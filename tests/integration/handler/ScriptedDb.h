#pragma once

#include "backend/db/Db.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>

// A register backend that records what each hand-off brought and answers as
// the test says: by default one {"responseID": 1, "responseMessage":
// "queued <source id>"} per item, in item order. Like the SQL register, it
// stores every record it is given, one after the other, whatever its answer.
class ScriptedDb : public db::Db
{
public:
    struct Call {
        QStringList sources;
        // Their script or invoice numbers.
        QStringList numbers;
        bool ignoreRemoved = false;
        bool freshCancel = false; // the process-wide context and a new flag that is false
    };

    std::function<AddResult(const QStringList &sources)> answerScripts;
    std::function<AddResult(const QStringList &sources)> answerInvoices;
    QList<Call> scriptCalls;
    QList<Call> invoiceCalls;
    // What it holds: the script or invoice number each source id was last
    // given with.
    QHash<QString, QString> heldScripts;
    QHash<QString, QString> heldInvoices;
    // Every record handed over, to see that the handler deleted it afterwards.
    QList<QPointer<QObject>> handedOver;

    static AddResult queued(const QStringList &sources)
    {
        QList<QVariantMap> results;
        for (const QString &source : sources)
            results.append({{QStringLiteral("responseID"), 1},
                            {QStringLiteral("responseMessage"), QStringLiteral("queued ") + source}});
        return results;
    }

    QCoro::Task<bool> authorize(db::Cancel) override { co_return true; }

    QCoro::Task<AddResult> addIntegrationItem(QList<IntegrationItem *> items, bool ignoreRemoved,
                                              db::Cancel cancel) override
    {
        QStringList sources;
        QStringList numbers;
        for (IntegrationItem *item : items) {
            sources.append(item->integrationSourceID());
            numbers.append(item->scriptNumber());
            heldScripts.insert(item->integrationSourceID(), item->scriptNumber());
            handedOver.append(item);
        }
        scriptCalls.append({sources, numbers, ignoreRemoved, isFresh(cancel)});
        co_return answerScripts ? answerScripts(sources) : queued(sources);
    }

    QCoro::Task<AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *> items, bool ignoreRemoved,
                                                     db::Cancel cancel) override
    {
        QStringList sources;
        QStringList numbers;
        for (IntegrationInvoiceItem *item : items) {
            sources.append(item->invoiceSourceID());
            numbers.append(item->invoiceNumber());
            heldInvoices.insert(item->invoiceSourceID(), item->invoiceNumber());
            handedOver.append(item);
        }
        invoiceCalls.append({sources, numbers, ignoreRemoved, isFresh(cancel)});
        co_return answerInvoices ? answerInvoices(sources) : queued(sources);
    }

    QCoro::Task<QJsonObject> extractStats(db::Cancel) override { co_return QJsonObject{}; }
    QCoro::Task<QJsonArray> extractProducts(db::Cancel) override { co_return QJsonArray{}; }
    QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime, QDateTime, db::Cancel) override
    {
        co_return QJsonArray{};
    }

    int liveRecords() const
    {
        int live = 0;
        for (const QPointer<QObject> &record : handedOver)
            live += record ? 1 : 0;
        return live;
    }

private:
    static bool isFresh(const db::Cancel &cancel)
    {
        return cancel.context == db::cancelContext() && cancel.cancelled && !*cancel.cancelled;
    }
};
