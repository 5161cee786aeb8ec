#pragma once

#include "minfos/ProductRecord.h"

#include <QHash>
#include <QList>
#include <QRecursiveMutex>

#include <atomic>

namespace Product { class Q1__Product; }

namespace Minfos {

class ServiceProvider;

// The Minfos products the runners map their lines with, by product number,
// each until its expiry, plus an index from MNPN to product number. A
// look-up that misses, or finds the product expired, fetches that one
// product synchronously: the calling thread waits for the Minfos server, at
// most the call time-out.
//
// Locking: every operation whose name does not start with an underscore
// holds the storage's recursive mutex for its whole run, a synchronous fetch
// included, so a look-up from another thread waits for it and never sees a
// half-updated cache. Of those that start with one, the ones that only read
// or drop entries lock too (the mutex is recursive, so they run as well
// under a public operation's lock): the cache is filled on the provider's
// caches' thread while the main thread may empty it. size() takes no lock
// at all: the main thread reads it at the end of a batch chain, and must
// not wait there for another poll's fetch on the caches' thread.
class ProductStorage
{
public:
    explicit ProductStorage(ServiceProvider *owner);

    ProductStorage(const ProductStorage &) = delete;
    ProductStorage &operator=(const ProductStorage &) = delete;

    // Stores the record under its product number and points its MNPN at it,
    // replacing what either held. An index entry of an earlier MNPN of the
    // product stays.
    void insert(const ProductRecord &record);

    // Whether the product is cached and fresh, fetching it when it is not.
    // `fetchFailed`, when given, is set to whether such a fetch failed (no
    // answer, an HTTP error or a fault) rather than found nothing; a caller
    // that must not take a failure for "no such product" reads it. A failed
    // fetch leaves the cache as it was.
    bool contains(int prodNo, bool *fetchFailed = nullptr);
    // The same by MNPN.
    bool containsMnpn(int mnpn, bool *fetchFailed = nullptr);

    // A copy of the cached record, or the empty record.
    ProductRecord product(int prodNo) const;
    ProductRecord productFromMnpn(int mnpn) const;

    void clear();
    qsizetype size() const { return m_size.load(); }

    // Whether the product is cached, after dropping it when it has expired;
    // an expiry equal to the current time is still fresh.
    bool _containsFresh(int prodNo);
    // _containsFresh of the product the MNPN points at; false when the MNPN
    // is not indexed.
    bool _containsFreshMnpn(int mnpn);
    // Fetches one product synchronously into the cache; false when the call
    // failed.
    bool _insert(int prodNo);
    bool _insertMnpn(int mnpn);
    // Drops the product and the index entry of its MNPN, whichever product
    // that entry points at by now.
    void _remove(int prodNo);

private:
    friend class ServiceProvider;

    // Caches products as the Product service sent them, each fresh for the
    // record lifetime from now.
    void insertFetched(const QList<Product::Q1__Product> &products);
    template<typename Lookup>
    bool fetch(int key);

    ServiceProvider *m_owner;
    QHash<int, ProductRecord> m_prodNoToProduct;
    QHash<int, int> m_mnpnToProdNo;
    mutable QRecursiveMutex m_mutex;
    std::atomic<qsizetype> m_size{0}; // of m_prodNoToProduct, kept under the lock
};

} // namespace Minfos
