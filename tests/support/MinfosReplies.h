#pragma once

#include "tests/support/FakeSoapServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace tvtest {

// The SOAPActions of the Minfos operations the caches call.
namespace minfosAction {
inline const QByteArray findRecords = "http://tempuri.org/ILegacyDataAccessService/LegacyFindRecords";
inline const QByteArray getProducts = "http://tempuri.org/IProductService/GetProducts";
inline const QByteArray getProductsByMnpns = "http://tempuri.org/IProductService/GetProductsByMnpns";
} // namespace minfosAction

// One record of a legacy table: its fields' names and values in order.
using LegacyFields = QList<std::pair<QString, QString>>;

// A LegacyFindRecords reply holding these records; an empty optional is a
// record without "Fields".
FakeSoapServer::Reply legacyRecordsReply(const QList<std::optional<LegacyFields>> &records);

// A product as the fake Product service sends it.
struct FakeProduct {
    int code = 0;
    int mnpn = 0;
    int drugSchedule = 0;
    QString name{};
    int quantityPerPackage = 0;
    QList<std::pair<QString, QString>> references{}; // ReferenceSet, ConceptCode
};

// A GetProducts (or, with byMnpn, GetProductsByMnpns) reply with these
// products in this order.
FakeSoapServer::Reply productsReply(const QList<FakeProduct> &products, bool byMnpn = false);

// The Product service of a pharmacy that has these products: each request
// gets those of its codes (or MNPNs) it knows, in catalogue order.
FakeSoapServer::Handler productCatalogue(const QList<FakeProduct> &products, bool byMnpn = false);

// The numbers a GetProducts or GetProductsByMnpns request asked for.
QList<int> requestedNumbers(const FakeSoapServer::Request &request);

} // namespace tvtest
