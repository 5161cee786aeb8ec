#pragma once

#include "tests/support/FakeSoapServer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace tvtest {

// The SOAPActions of the Minfos operations the caches and runners call.
namespace minfosAction {
inline const QByteArray findRecords = "http://tempuri.org/ILegacyDataAccessService/LegacyFindRecords";
inline const QByteArray getProducts = "http://tempuri.org/IProductService/GetProducts";
inline const QByteArray getProductsByMnpns = "http://tempuri.org/IProductService/GetProductsByMnpns";
inline const QByteArray searchScripts = "http://tempuri.org/IScriptService/SearchForScriptsByDispenseDate";
inline const QByteArray getScripts = "http://tempuri.org/IScriptService/GetScripts";
inline const QByteArray getCustomers = "http://tempuri.org/ICustomerService/GetCustomers";
inline const QByteArray getPrescribers = "http://tempuri.org/IPrescriberService/GetPrescribers";
inline const QByteArray getPharmacists = "http://tempuri.org/IPharmacistService/GetPharmacists";
} // namespace minfosAction

// One record of a legacy table: its fields' names and values in order.
using LegacyFields = QList<std::pair<QString, QString>>;

// A LegacyFindRecords reply holding these records; an empty optional is a
// record without "Fields".
FakeSoapServer::Reply legacyRecordsReply(const QList<std::optional<LegacyFields>> &records);

// The legacy tables of a Minfos server by name. A LegacyFindRecords request
// gets the records of its table whose `rangeField` lies between the value
// of that field in the request's begin and end keys (compared as numbers
// when all three are, else as texts); a table without a range field
// answers every request with all its records. Like Minfos, it returns no
// more records than the request's "MaximumCount", when it names one.
struct LegacyTable {
    QList<LegacyFields> records{};
    QString rangeField{};
    // The range field's value as the key writes it, where the two differ
    // (a date "d/MM/yyyy" keyed as "yyyy-MM-dd"); unset, the value as it is.
    std::function<QString(const QString &)> keyOf{};
};
FakeSoapServer::Handler legacyTables(const QHash<QString, LegacyTable> &tables);

// The table a LegacyFindRecords request asked, and its begin and end key
// values, in order.
QString requestedTable(const FakeSoapServer::Request &request);
QStringList requestedKeyValues(const FakeSoapServer::Request &request);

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

// The records of the Script, Customer, Prescriber and Pharmacist services as
// the fake services send them; an empty text leaves its element out.
struct FakeScript {
    int code = 0;
    int customerCode = 0;
    int prescriberCode = 0;
    int pharmacistCode = 0;
    int mnpn = 0;
    int productCode = 0;
    QString dispensedDate{};
    int dispensedQuantity = 0;
    QString scriptNumber{};
    QString description{};
    bool isOwing = false;
    bool isDeferred = false;
    bool isDeleted = false;
    QString pbsCode{};
};

struct FakeCustomer {
    int code = 0;
    QString firstName{};
    QString lastName{};
    QString dateOfBirth{};
    QString sex{};
    QString street{};
    QString town{};
    QString postCode{};
    QString state{};
    QString email{};
    QString homePhone{};
    QString mobilePhone{};
    QString medicareCardNumber{};
};

struct FakePrescriber {
    int code = 0;
    QString fullName{};
    QString prescriberNumber{};
    QString line1{};
    QString line2{};
    QString town{};
    QString postCode{};
    QString workPhone{};
    QString email{};
};

struct FakePharmacist {
    int code = 0;
    QString fullName{};
    QString registrationNumber{};
};

// A SearchForScriptsByDispenseDate reply naming these script codes.
FakeSoapServer::Reply scriptCodesReply(const QList<int> &codes);

// The services of a pharmacy that has these records: each request gets
// those of its codes it knows, in the order given here.
FakeSoapServer::Handler scriptCatalogue(const QList<FakeScript> &scripts);
FakeSoapServer::Handler customerCatalogue(const QList<FakeCustomer> &customers);
FakeSoapServer::Handler prescriberCatalogue(const QList<FakePrescriber> &prescribers);
FakeSoapServer::Handler pharmacistCatalogue(const QList<FakePharmacist> &pharmacists);

// A service that answers the nth request (from 1) that `counts` (every
// request, when empty) with `reply`, and the others as `handler` does.
FakeSoapServer::Handler failingAt(int nth, const FakeSoapServer::Reply &reply, FakeSoapServer::Handler handler,
                                  std::function<bool(const FakeSoapServer::Request &)> counts = {});

// The numbers a GetProducts or GetProductsByMnpns request asked for.
QList<int> requestedNumbers(const FakeSoapServer::Request &request);

} // namespace tvtest
