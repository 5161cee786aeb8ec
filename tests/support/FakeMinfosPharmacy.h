#pragma once

#include "tests/support/FakeSoapServer.h"
#include "tests/support/MinfosReplies.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>

namespace tvtest {

// The Minfos services of one pharmacy on a FakeSoapServer, answering from
// what the pharmacy holds: the scripts dispensed (in any window, or in the
// request's) with the customers, prescribers, pharmacists and products they
// name; the purchase orders with their lines and suppliers; and the product
// table a prebuild walks (every product, by "prod_no"). GetScripts answers
// the connection probe (script code 0) with an empty result. Every reply can
// be made to take `latency` first; the server answers one request at a
// time. The services answer from a copy of the pharmacy as it was when they
// were made: a pharmacy that changes is served again.
struct FakeMinfosPharmacy {
    QList<int> dispensed{};
    // The search lists the codes of `dispensed` whose script's DispensedDate
    // lies inside the request's FromDateTime to ToDateTime, both ends in
    // (Minfos is asked with wall-clock times without a zone, and the dates
    // are compared as such); off, it lists them all whatever the window.
    bool dispensedByDate = false;
    QList<FakeScript> scripts{};
    // Codes of `dispensed` whose scripts GetScripts never returns (a voided
    // script): the search still lists them, by the date of their script.
    QList<int> voided{};
    QList<FakeCustomer> customers{};
    QList<FakePrescriber> prescribers{};
    QList<FakePharmacist> pharmacists{};
    QList<FakeProduct> products{};
    QList<LegacyFields> orders{};
    QList<LegacyFields> orderLines{};
    QList<LegacyFields> suppliers{};
    // PORDER answers the orders of the request's dates only, as Minfos
    // does; off, every order whatever the window.
    bool ordersByDate = false;
    std::chrono::milliseconds latency{0};

    QHash<QByteArray, FakeSoapServer::Handler> services() const;
    void serve(FakeSoapServer &server) const;

    // A pharmacy whose `count` scripts, codes from 1001 on, were each
    // dispensed to one of a few customers by one prescriber and pharmacist;
    // script i is of product 5001 + i % productCount, named by its product
    // code (no MNPN), and each product has a TPP.
    static FakeMinfosPharmacy withScripts(int count, int productCount);
};

// A purchase order of PORDER (status "P", supplier "SIG", dated 5/03/2025
// unless given), a line of PORDERD and a supplier of SUPPLIER, as the
// invoice runner reads them.
LegacyFields minfosOrder(const QString &orderNo, const QString &supplierCode = QStringLiteral("SIG"),
                         const QDate &date = QDate(2025, 3, 5));
LegacyFields minfosOrderLine(const QString &orderNo, int prodNo, const QString &amount = QStringLiteral("2"));
LegacyFields minfosSupplier(const QString &code);

// How many requests of one SOAPAction the server received.
qsizetype requestCount(const FakeSoapServer &server, const QByteArray &soapAction);

} // namespace tvtest
