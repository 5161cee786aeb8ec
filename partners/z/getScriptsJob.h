#pragma once

#include "integration/contract/IntegrationApi.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <expected>
#include <utility>

class IntegrationItem;
class QNetworkAccessManager;
class QNetworkRequestFactory;

// The script poll of the Z Software integration: the scripts of a window,
// then the patients and stock items they name, joined into one item per
// script. Every request goes through the poll's own factory and manager;
// nothing of ZApi is touched once the poll runs. Main thread.
namespace zapi {

// Dispense-info and stock requests ask for at most this many ids at once.
inline constexpr qsizetype idsPerRequest = 1000;

// std::monostate for a window without a valid start; DeactivateResult when a
// query fails or answers anything but a JSON array; otherwise the items, which
// belong to the caller. No item is made unless every query succeeded.
QCoro::Task<IntegrationApi::ScriptsResult> getScriptsJob(QDateTime from, QDateTime to,
                                                         QNetworkRequestFactory *factory,
                                                         QNetworkAccessManager *manager);

// The scripts dispensed in the window, or for a window that ends today those
// changed since its start; each a JSON object as a map.
QCoro::Task<std::expected<QList<QVariant>, QNetworkReply::NetworkError>>
fetchScripts(QDateTime from, QDateTime to, QNetworkRequestFactory *factory, QNetworkAccessManager *manager);
// The patients of the ids, by "id".
QCoro::Task<std::expected<QMap<QString, QVariantMap>, QNetworkReply::NetworkError>>
fetchDispenseInfo(QSet<QString> patientIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager);
// The stock items of the ids, by "id".
QCoro::Task<std::expected<QMap<QString, QVariantMap>, QNetworkReply::NetworkError>>
fetchStock(QSet<QString> stockIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager);

// First every script's "drugDispensedID", second every "patientID", as text.
std::pair<QSet<QString>, QSet<QString>> collectScriptKeys(const QList<QVariant> &scripts);

// One new item per script, in script order; a missing patient or stock item
// leaves its fields empty.
QList<IntegrationItem *> makeScriptItems(const QList<QVariant> &scripts, const QMap<QString, QVariantMap> &patients,
                                         const QMap<QString, QVariantMap> &stock);

} // namespace zapi
