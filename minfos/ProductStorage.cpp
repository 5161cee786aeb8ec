/*
 * Keeps fetched products in two hashes, one from product number to record and one from MNPN to
 * product number, which insert and _remove change together under one lock. A look-up by contains
 * or containsMnpn first drops an expired record, then fetches what is missing while still holding
 * the lock. Batches fetched elsewhere come in through insertFetched, which stamps the expiry that
 * _containsFresh later checks.
 */
#include "minfos/ProductStorage.h"

#include "minfos/MinfosLog.h"
#include "minfos/ProductQueries.h"
#include "minfos/ServiceProvider.h"

#include <QDebug>
#include <QMutexLocker>

#include <type_traits>

namespace Minfos {

namespace {

const QString insertPrefix = QStringLiteral("Minfos::ProductStorage::insert    ");
const QString containsPrefix = QStringLiteral("Minfos::ProductStorage::contains    ");
const QString containsMnpnPrefix = QStringLiteral("Minfos::ProductStorage::containsMnpn    ");
const QString removePrefix = QStringLiteral("Minfos::ProductStorage::_remove    ");

QString keyedPrefix(const char *operation, int key)
{
    return QStringLiteral("Minfos::ProductStorage::%1(%2)    ").arg(QLatin1StringView(operation)).arg(key);
}

} // namespace

ProductStorage::ProductStorage(ServiceProvider *owner)
    : m_owner(owner)
{
}

void ProductStorage::insert(const ProductRecord &record)
{
    const QMutexLocker lock(&m_mutex);
    m_prodNoToProduct.insert(record.prodNo, record);
    m_mnpnToProdNo.insert(record.mnpn, record.prodNo);
    // Mirrors the hash's size for size(), which reads it without the lock.
    m_size = m_prodNoToProduct.size();
    log(insertPrefix, QStringLiteral("Added new mapping mnpn->prodno: %1->%2").arg(record.mnpn).arg(record.prodNo));
}

bool ProductStorage::contains(int prodNo, bool *fetchFailed)
{
    const QMutexLocker lock(&m_mutex);
    bool failed = false;
    if (!_containsFresh(prodNo)) {
        log(containsPrefix,
            QStringLiteral("prodno %1 is not found in the cache. This is not supposed to happen").arg(prodNo));
        // An expired record is already dropped here, so when the fetch fails the product reads as
        // not cached and fetchFailed tells why.
        failed = !_insert(prodNo);
    }
    if (fetchFailed)
        *fetchFailed = failed;
    // Asks the hash again, since a fetch that succeeded may still have found no such product.
    return m_prodNoToProduct.contains(prodNo);
}

bool ProductStorage::containsMnpn(int mnpn, bool *fetchFailed)
{
    const QMutexLocker lock(&m_mutex);
    bool failed = false;
    if (!_containsFreshMnpn(mnpn)) {
        log(containsMnpnPrefix,
            QStringLiteral("mnpn %1 is not found in the cache. This is not supposed to happen").arg(mnpn));
        failed = !_insertMnpn(mnpn);
    }
    if (fetchFailed)
        *fetchFailed = failed;
    return m_mnpnToProdNo.contains(mnpn);
}

// Neither fetches nor checks the expiry; contains() does both and has to come first.
ProductRecord ProductStorage::product(int prodNo) const
{
    const QMutexLocker lock(&m_mutex);
    return m_prodNoToProduct.value(prodNo);
}

ProductRecord ProductStorage::productFromMnpn(int mnpn) const
{
    const QMutexLocker lock(&m_mutex);
    // An MNPN that is not indexed is looked up as product number -1, which gives the empty record
    // as long as nothing is stored under -1.
    return m_prodNoToProduct.value(m_mnpnToProdNo.value(mnpn, -1));
}

void ProductStorage::clear()
{
    const QMutexLocker lock(&m_mutex);
    m_prodNoToProduct.clear();
    m_mnpnToProdNo.clear();
    m_size = 0;
}

bool ProductStorage::_containsFresh(int prodNo)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_prodNoToProduct.constFind(prodNo);
    if (found == m_prodNoToProduct.cend())
        return false;
    if (found->expiry < m_owner->now()) {
        // This invalidates the iterator, so found must not be read afterwards.
        _remove(prodNo);
        return false;
    }
    return true;
}

bool ProductStorage::_containsFreshMnpn(int mnpn)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_mnpnToProdNo.constFind(mnpn);
    // The product number is passed by value, so it stays valid when _containsFresh drops an
    // expired product and this index entry with it.
    return found != m_mnpnToProdNo.cend() && _containsFresh(*found);
}

bool ProductStorage::_insert(int prodNo)
{
    return fetch<ProductsByCode>(prodNo);
}

bool ProductStorage::_insertMnpn(int mnpn)
{
    return fetch<ProductsByMnpn>(mnpn);
}

template<typename Lookup>
bool ProductStorage::fetch(int key)
{
    const auto client = m_owner->createProductService();
    const auto response = ((*client).*Lookup::call)(Lookup::parameters({key}));
    if (Lookup::hasResult(response)) {
        const QList<Product::Product> products = Lookup::products(response);
        const bool byMnpn = std::is_same_v<Lookup, ProductsByMnpn>;
        log(keyedPrefix(byMnpn ? "_insertMnpn" : "_insert", key),
            QStringLiteral("Found #products: %1").arg(products.size()));
        insertFetched(products);
    }
    // An answer without products and without an error still counts as a successful fetch.
    return client->lastError().isEmpty();
}

void ProductStorage::_remove(int prodNo)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_prodNoToProduct.constFind(prodNo);
    if (found == m_prodNoToProduct.cend())
        return;
    // Copied before the erase, because the MNPN is needed afterwards for the index and the log.
    const ProductRecord record = *found;
    m_prodNoToProduct.erase(found);
    m_mnpnToProdNo.remove(record.mnpn);
    m_size = m_prodNoToProduct.size();
    log(removePrefix, QStringLiteral("Removed existing mapping mnpn->prodno: %1->%2").arg(record.mnpn).arg(prodNo));
}

void ProductStorage::insertFetched(const QList<Product::Product> &products)
{
    // A reader sees a batch whole or not at all.
    const QMutexLocker lock(&m_mutex);
    for (const Product::Product &product : products) {
        ProductRecord record = ProductRecord::fromProduct(product);
        // With a lifetime of 86400 seconds a record is fresh for 24 hours from its arrival.
        record.expiry = m_owner->now().addSecs(m_owner->recordLifetime());
        insert(record);
    }
}

} // namespace Minfos
