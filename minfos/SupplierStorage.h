#pragma once

#include "minfos/SupplierRecord.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QString>

namespace Minfos {

class ServiceProvider;

// The pharmacy's Minfos suppliers, by supplier code, fetched one at a time
// on first look-up and kept for the life of the program. A supplier is kept
// under the code it was asked for, whatever code its record carries.
//
// Locking: contains and supplier hold the storage's recursive mutex for
// their whole run, a synchronous fetch included; _insert locks (again) only
// to store what it fetched.
class SupplierStorage
{
public:
    explicit SupplierStorage(ServiceProvider *owner);

    SupplierStorage(const SupplierStorage &) = delete;
    SupplierStorage &operator=(const SupplierStorage &) = delete;

    // Whether the supplier is cached, fetching it synchronously when it is
    // not: the calling thread waits for the Minfos server, at most the call
    // time-out. A code the server does not know is asked for again next
    // time. `fetchFailed`, when given, is set to whether such a fetch
    // failed rather than found nothing.
    bool contains(const QString &code, bool *fetchFailed = nullptr);
    // A copy of the cached record, or ten empty texts.
    SupplierRecord supplier(const QString &code) const;

    // Fetches one supplier of the configured pharmacy synchronously into the
    // cache; false when the call failed.
    bool _insert(const QString &code);

private:
    ServiceProvider *m_owner;
    QHash<QString, SupplierRecord> m_codeToSupplier;
    mutable QRecursiveMutex m_mutex;
};

} // namespace Minfos
