#pragma once

#include "backend/db/Db.h"

#include <memory>
#include <optional>

namespace db {

// Joins an implementation of the six operations and an executor into a Db.
// Each operation hands its name, the token, the implementation and the
// implementation's operation of the same name to the executor, which decides
// where it runs.
template<typename Impl, typename Executor>
class Backend final : public Db
{
public:
    Backend()
        : m_executor(std::in_place)
        , m_impl(std::make_unique<Impl>())
    {
    }

    // The executor goes first: it waits for queued and running operations,
    // which still use the implementation object.
    ~Backend() override
    {
        m_executor.reset();
        m_impl.reset();
    }

    QCoro::Task<bool> authorize(Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("authorize"), std::move(cancel), m_impl.get(), &Impl::authorize);
    }

    QCoro::Task<AddResult> addIntegrationItem(QList<IntegrationItem *> items, bool ignoreRemoved,
                                              Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("addIntegrationItem"), std::move(cancel), m_impl.get(),
                                &Impl::addIntegrationItem, std::move(items), ignoreRemoved);
    }

    QCoro::Task<AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *> items, bool ignoreRemoved,
                                                     Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("addIntegrationInvoiceItem"), std::move(cancel), m_impl.get(),
                                &Impl::addIntegrationInvoiceItem, std::move(items), ignoreRemoved);
    }

    QCoro::Task<QJsonObject> extractStats(Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("extractStats"), std::move(cancel), m_impl.get(), &Impl::extractStats);
    }

    QCoro::Task<QJsonArray> extractProducts(Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("extractProducts"), std::move(cancel), m_impl.get(),
                                &Impl::extractProducts);
    }

    QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime from, QDateTime to, Cancel cancel) override
    {
        return m_executor->exec(QStringLiteral("extractDrugRegisterEntries"), std::move(cancel), m_impl.get(),
                                &Impl::extractDrugRegisterEntries, std::move(from), std::move(to));
    }

    Executor &executor() { return *m_executor; }
    Impl *implementation() const { return m_impl.get(); }

private:
    std::optional<Executor> m_executor;
    std::unique_ptr<Impl> m_impl;
};

} // namespace db
