#pragma once

#include "backend/db/Db.h"

#include <QCoro/QCoroTimer>

#include <functional>

// A backend whose authorize is scripted by the test; the other operations
// answer empty. Used where a test needs a backend but not a database.
class FakeDb : public db::Db
{
public:
    std::function<QCoro::Task<bool>()> onAuthorize = []() -> QCoro::Task<bool> { co_return true; };
    int authorizeCalls = 0;

    QCoro::Task<bool> authorize(db::Cancel) override
    {
        ++authorizeCalls;
        return onAuthorize();
    }
    QCoro::Task<AddResult> addIntegrationItem(QList<IntegrationItem *>, bool, db::Cancel) override
    {
        co_return QList<QVariantMap>{};
    }
    QCoro::Task<AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *>, bool, db::Cancel) override
    {
        co_return QList<QVariantMap>{};
    }
    QCoro::Task<QJsonObject> extractStats(db::Cancel) override { co_return QJsonObject{}; }
    QCoro::Task<QJsonArray> extractProducts(db::Cancel) override { co_return QJsonArray{}; }
    QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime, QDateTime, db::Cancel) override
    {
        co_return QJsonArray{};
    }
};
