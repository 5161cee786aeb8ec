/*
 * Wraps the outcome of a scripts poll so that a test can ask how it ended and look through its
 * records. The result's index tells the cases apart: 0 failed, 1 complete with records, 2
 * deactivates; with no result, every question answers false or empty. One object at a time owns
 * the raw record pointers, hence moves but no copies.
 */
#pragma once

#include "integration/contract/IntegrationApi.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tvtest {

// The outcome of one awaited getScripts (none when the await timed out).
// Owns the records of a complete result and deletes them with itself.
struct ScriptsPoll {
    std::optional<IntegrationApi::ScriptsResult> result;

    ScriptsPoll() = default;
    explicit ScriptsPoll(std::optional<IntegrationApi::ScriptsResult> outcome)
        : result(std::move(outcome))
    {
    }
    // A moved-from optional still counts as holding a value, so the source is emptied explicitly
    // and its destructor finds nothing to delete.
    ScriptsPoll(ScriptsPoll &&other) noexcept
        : result(std::exchange(other.result, std::nullopt))
    {
    }
    ScriptsPoll(const ScriptsPoll &) = delete;
    ScriptsPoll &operator=(const ScriptsPoll &) = delete;
    ScriptsPoll &operator=(ScriptsPoll &&other) noexcept
    {
        // The records held so far pass to `other` and are deleted with it.
        std::swap(result, other.result);
        return *this;
    }
    ~ScriptsPoll()
    {
        if (result && result->index() == 1)
            qDeleteAll(std::get<1>(*result).prescriptions);
    }

    bool failed() const { return result && result->index() == 0; }
    bool deactivates() const { return result && result->index() == 2; }
    QList<IntegrationItem *> records() const
    {
        // The pointers are only lent and must not be used after this object is gone.
        return result && result->index() == 1 ? std::get<1>(*result).prescriptions : QList<IntegrationItem *>();
    }
    const IntegrationItem *record(const QString &sourceId) const
    {
        for (const IntegrationItem *item : records())
            if (item->integrationSourceID() == sourceId)
                return item;
        return nullptr;
    }
    QStringList sourceIds() const
    {
        QStringList ids;
        for (const IntegrationItem *item : records())
            ids << item->integrationSourceID();
        return ids;
    }
};

} // namespace tvtest
