/*
 * Turns the lists of a pharmacy into one request handler for each SOAP action and installs them on
 * a server. services() derives what the lists do not hold directly, such as the product table and
 * the scripts without the voided ones, builds the handlers and wraps each in the latency; serve()
 * registers the result. withScripts() makes a pharmacy whose codes refer to each other, and the
 * free functions build legacy rows and count the requests received.
 */
#include "tests/support/FakeMinfosPharmacy.h"

#include "tests/support/SoapXml.h"

#include <QDateTime>
#include <QSet>
#include <QThread>

namespace tvtest {

namespace {

// Wraps a handler so that it sleeps before it answers; with no latency the handler comes back
// unwrapped. The sleep blocks the thread the handler runs on, so anything else on that thread
// waits too.
FakeSoapServer::Handler delayed(FakeSoapServer::Handler handler, std::chrono::milliseconds latency)
{
    if (latency.count() <= 0)
        return handler;
    return [handler = std::move(handler), latency](const FakeSoapServer::Request &request) {
        QThread::sleep(latency);
        return handler(request);
    };
}

// A date as Minfos writes it, or a search request names it: without a zone,
// read as the wall clock.
QDateTime wallClock(const QString &text)
{
    // Text without a zone is taken as local time, on both sides of the comparison in
    // scriptSearch(). Text that cannot be read gives an invalid time, which scriptSearch() tests
    // for.
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The search's answer: every code dispensed, or only those dispensed inside
// the request's window.
FakeSoapServer::Handler scriptSearch(const FakeMinfosPharmacy &pharmacy)
{
    if (!pharmacy.dispensedByDate) {
        // The answer does not depend on the request, so it is built once and the same bytes are
        // sent each time.
        const QByteArray reply = scriptCodesReply(pharmacy.dispensed).body;
        return [reply](const FakeSoapServer::Request &) { return FakeSoapServer::Reply{200, reply}; };
    }
    QHash<int, QDateTime> dates;
    for (const FakeScript &script : pharmacy.scripts)
        dates.insert(script.code, wallClock(script.dispensedDate));
    QList<std::pair<int, QDateTime>> dispensed;
    // Keeps the order of the dispensed list. A code without a script gets an invalid date here and
    // is therefore never listed when searching by date.
    for (const int code : pharmacy.dispensed)
        dispensed.append({code, dates.value(code)});
    // Captures the list by value, because the handler runs after this function has returned and
    // must not refer to the pharmacy.
    return [dispensed](const FakeSoapServer::Request &request) {
        const QDateTime from = wallClock(elementTexts(request.body, u"FromDateTime").value(0));
        const QDateTime to = wallClock(elementTexts(request.body, u"ToDateTime").value(0));
        QList<int> codes;
        // A bound that is absent or unreadable leaves its side open. Both ends count: a script of
        // 09:05 is found by a window from 09:05 to 09:05.
        for (const auto &[code, date] : dispensed)
            if (date.isValid() && (!from.isValid() || from <= date) && (!to.isValid() || date <= to))
                codes << code;
        return scriptCodesReply(codes);
    };
}

// PORDER's "tdate" ("5/03/2025") as its key is written ("2025-03-05").
QString isoDate(const QString &tdate)
{
    // The day may have one digit but the month needs two, as minfosOrder() writes them. Text in
    // another form gives an empty key.
    return QDate::fromString(tdate, QStringLiteral("d/MM/yyyy")).toString(Qt::ISODate);
}

} // namespace

QHash<QByteArray, FakeSoapServer::Handler> FakeMinfosPharmacy::services() const
{
    QList<LegacyFields> productTable;
    for (const FakeProduct &product : products)
        productTable << LegacyFields{{QStringLiteral("prod_no"), QString::number(product.code)}};
    // Only the GetScripts handler gets the filtered list. scriptSearch() reads the whole pharmacy,
    // since it needs the date of a voided script to place its code in a window.
    const QSet<int> voidedCodes(voided.cbegin(), voided.cend());
    QList<FakeScript> returned;
    for (const FakeScript &script : scripts)
        if (!voidedCodes.contains(script.code))
            returned << script;
    // Each legacy table is given its rows and the column they are looked up by. PORDER gets its
    // date column, with isoDate to convert it, only when ordersByDate is set; BUSINESS is present
    // but has no rows.
    QHash<QByteArray, FakeSoapServer::Handler> handlers{
        {minfosAction::searchScripts, scriptSearch(*this)},
        {minfosAction::getScripts, scriptCatalogue(returned)},
        {minfosAction::getCustomers, customerCatalogue(customers)},
        {minfosAction::getPrescribers, prescriberCatalogue(prescribers)},
        {minfosAction::getPharmacists, pharmacistCatalogue(pharmacists)},
        {minfosAction::getProducts, productCatalogue(products)},
        {minfosAction::getProductsByMnpns, productCatalogue(products, true)},
        {minfosAction::findRecords,
         legacyTables({{QStringLiteral("PORDER"), ordersByDate ? LegacyTable{orders, QStringLiteral("tdate"), isoDate}
                                                               : LegacyTable{orders}},
                       {QStringLiteral("PORDERD"), {orderLines, QStringLiteral("order_no")}},
                       {QStringLiteral("SUPPLIER"), {suppliers, QStringLiteral("supcode")}},
                       {QStringLiteral("PRODUCT7"), {productTable, QStringLiteral("prod_no")}},
                       {QStringLiteral("BUSINESS"), {}}})},
    };
    for (auto handler = handlers.begin(); handler != handlers.end(); ++handler)
        handler.value() = delayed(handler.value(), latency);
    return handlers;
}

void FakeMinfosPharmacy::serve(FakeSoapServer &server) const
{
    // Kept in a local because both iterators must come from the same hash; two calls of services()
    // would give two separate ones.
    const auto handlers = services();
    for (auto handler = handlers.cbegin(); handler != handlers.cend(); ++handler)
        server.setHandler(handler.key(), handler.value());
}

FakeMinfosPharmacy FakeMinfosPharmacy::withScripts(int count, int productCount)
{
    FakeMinfosPharmacy pharmacy;
    // Every fifth product, starting with the first, is of schedule 8 and the others of schedule 4:
    // 5001 and 5006 are 8, 5002 to 5005 are 4.
    for (int i = 0; i < productCount; ++i)
        pharmacy.products << FakeProduct{.code = 5001 + i, .mnpn = 90001 + i, .drugSchedule = i % 5 == 0 ? 8 : 4,
                                         .name = QStringLiteral("Product %1").arg(5001 + i), .quantityPerPackage = 30,
                                         .references = {{QStringLiteral("TPP"), QString::number(700001 + i)}}};
    // The birth date has a fixed zero before the day, so this pattern holds for at most nine
    // customers.
    for (int i = 0; i < 5; ++i)
        pharmacy.customers << FakeCustomer{.code = 2001 + i, .firstName = QStringLiteral("Pat"),
                                           .lastName = QStringLiteral("Customer %1").arg(i),
                                           .dateOfBirth = QStringLiteral("1960-01-0%1T00:00:00").arg(i + 1),
                                           .sex = QStringLiteral("Female"), .street = QStringLiteral("1 Main St"),
                                           .town = QStringLiteral("Clayton"), .postCode = QStringLiteral("3168"),
                                           .state = QStringLiteral("VIC"),
                                           .medicareCardNumber = QStringLiteral("2345678901%1").arg(i + 1)};
    pharmacy.prescribers << FakePrescriber{.code = 301, .fullName = QStringLiteral("Ana Lopez"),
                                           .prescriberNumber = QStringLiteral("2345678"),
                                           .line1 = QStringLiteral("Suite 2"), .line2 = QStringLiteral("5 High St"),
                                           .town = QStringLiteral("Richmond"), .postCode = QStringLiteral("3121")};
    pharmacy.pharmacists << FakePharmacist{.code = 41, .fullName = QStringLiteral("Sam Lee"),
                                           .registrationNumber = QStringLiteral("PHA0001234")};
    // For i = 7 and three products this gives script 1008 for customer 2003, product 5002,
    // dispensed at 09:07. The minutes wrap after sixty scripts, so script 1061 has the same time
    // as 1001.
    for (int i = 0; i < count; ++i) {
        const int code = 1001 + i;
        pharmacy.dispensed << code;
        // With no products the remainder is not taken, as it would divide by zero; the scripts
        // then name product 5001, which the pharmacy does not hold.
        pharmacy.scripts << FakeScript{.code = code, .customerCode = 2001 + i % 5, .prescriberCode = 301,
                                       .pharmacistCode = 41, .mnpn = 0,
                                       .productCode = 5001 + (productCount > 0 ? i % productCount : 0),
                                       .dispensedDate = QStringLiteral("2025-03-01T09:%1:00").arg(i % 60, 2, 10, QLatin1Char('0')),
                                       .dispensedQuantity = 20, .scriptNumber = QStringLiteral("S-%1").arg(code),
                                       .description = QStringLiteral("Product of script %1").arg(code)};
    }
    return pharmacy;
}

// The date is written in the form isoDate() parses, so the two formats must stay the same. The
// name follows from the number: order 17 is named INV-17.
LegacyFields minfosOrder(const QString &orderNo, const QString &supplierCode, const QDate &date)
{
    return {{QStringLiteral("order_no"), orderNo},
            {QStringLiteral("status"), QStringLiteral("P")},
            {QStringLiteral("supcode"), supplierCode},
            {QStringLiteral("tdate"), date.toString(QStringLiteral("d/MM/yyyy"))},
            {QStringLiteral("name"), QStringLiteral("INV-") + orderNo}};
}

// The order number ties the line to its minfosOrder() row, and the product number is written as
// text like the rows of the product table.
LegacyFields minfosOrderLine(const QString &orderNo, int prodNo, const QString &amount)
{
    return {{QStringLiteral("order_no"), orderNo},
            {QStringLiteral("prod_no"), QString::number(prodNo)},
            {QStringLiteral("amount2"), amount}};
}

// Suppliers made here differ in their code alone.
LegacyFields minfosSupplier(const QString &code)
{
    return {{QStringLiteral("supcode"), code},
            {QStringLiteral("name"), QStringLiteral("Sigma Pharmaceuticals")},
            {QStringLiteral("phone"), QStringLiteral("03 9000 0000")},
            {QStringLiteral("state"), QStringLiteral("VIC")},
            {QStringLiteral("suburb"), QStringLiteral("Clayton")},
            {QStringLiteral("postcode"), QStringLiteral("3168")},
            {QStringLiteral("street"), QStringLiteral("1 Main St")}};
}

// Compares the action byte for byte, so case and any quotes matter.
qsizetype requestCount(const FakeSoapServer &server, const QByteArray &soapAction)
{
    qsizetype count = 0;
    for (const auto &request : server.requests())
        if (request.soapAction == soapAction)
            ++count;
    return count;
}

} // namespace tvtest
