// The Z Software script and invoice polls against a Z Office server on
// loopback. Catches queries the server reads wrongly (window keys, ids per
// request), records mapped wrongly from the joined answers, and a failed or
// unreadable answer that passes for an empty success or leaves records behind.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "network/Manager.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LocalZone.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tvtest::FakeZOffice;

namespace {

using Query = QList<std::pair<QString, QString>>;

// The text has milliseconds and no offset, so 9 am on 1 May 2024 gives 2024-05-01T09:00:00.000.
// The tests compare it with what the server decoded from the query, so a different format, an
// added zone or a dropped fraction in the poll's request fails the comparison.
QString queryText(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
}

// Merges the id lists of several requests into one set, which loses both order and duplicates. A
// test that also cares whether an id was asked for twice has to compare the summed list sizes with
// the size of this set.
QSet<QString> setOf(const QList<QStringList> &lists)
{
    QSet<QString> all;
    for (const QStringList &list : lists)
        all.unite(QSet<QString>(list.cbegin(), list.cend()));
    return all;
}

// One received order line of one pack. The stock id doubles as the product name, so a test can
// tell from incomingProductName which line ended up in an invoice. An orderNo of 0 plays the order
// without a number, and an empty invoiceNo the line without an invoice.
QJsonObject line(const QString &orderId, int orderNo, const QString &invoiceNo, const QString &stockId)
{
    return QJsonObject{{QStringLiteral("orderId"), orderId},     {QStringLiteral("orderNo"), orderNo},
                       {QStringLiteral("invoiceNo"), invoiceNo}, {QStringLiteral("receivedQty"), 1},
                       {QStringLiteral("name"), stockId},        {QStringLiteral("id"), stockId}};
}

// An order with a fixed supplier and a received time that carries no zone. Tests that need another
// time overwrite receivedDate in the returned object.
QJsonObject order(const QString &id, int orderNo)
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("orderNo"), orderNo},
                       {QStringLiteral("receivedDate"), QStringLiteral("2024-05-01T09:00:00")},
                       {QStringLiteral("orderSupplier"), QJsonObject{{QStringLiteral("supplierName"), QStringLiteral("Sigma")}}}};
}

} // namespace

// Each test polls through a ZApi that init has already logged in to a fresh server, so a test
// starts by changing what the server holds or how it answers. The scripts and invoices helpers run
// a poll to its end and keep its records, and the server's request list then shows what was asked.
class TestZPolls : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeZOffice> m_server;
    // Created in init once the settings are written, because loadSettings takes the address, the
    // key and the enabled flag from there.
    std::unique_ptr<ZApi> m_z;
    // Owned by the test and freed in cleanup. The list grows with each successful poll of the same
    // test, so index 0 is the first record of the first poll.
    QList<IntegrationItem *> m_items;
    QList<IntegrationInvoiceItem *> m_invoices;
    // A window that ended yesterday, and one that ends now.
    QDateTime m_to = QDateTime::currentDateTime().addDays(-1);
    // Two hours before m_to. Members are initialised in the order they are declared, so m_to has
    // to stay above this line.
    QDateTime m_from = m_to.addSecs(-7200);

    // The poll's result; its records are freed after the test.
    std::optional<IntegrationApi::ScriptsResult> scripts(const QDateTime &from, const QDateTime &to)
    {
        // The result is an optional: it is empty when the poll did not end within the 30 seconds,
        // which is why the tests check it before they look at which alternative it holds.
        auto result = tvtest::await(m_z->getScripts({from, to}), 30s);
        // The records are taken over before the caller checks anything, so they are freed even
        // when a later comparison ends the test early. The returned result still holds the same
        // pointers, and a test must not delete them a second time.
        if (result)
            if (auto *complete = std::get_if<tip::ScriptsCompleteResult>(&*result))
                m_items.append(complete->prescriptions);
        return result;
    }

    // Works as scripts does, with the same ownership: the invoices of a complete result go to
    // m_invoices and are deleted in cleanup, while the result handed back keeps pointers to them
    // for reading.
    std::optional<IntegrationApi::InvoicesResult> invoices(const QDateTime &from, const QDateTime &to)
    {
        auto result = tvtest::await(m_z->getInvoices({from, to}), 30s);
        if (result)
            if (auto *complete = std::get_if<tip::InvoicesCompleteResult>(&*result))
                m_invoices.append(complete->invoices);
        return result;
    }

    // Rebuilds the prefix of the job's log lines. An invalid QDateTime turns into an empty string,
    // so a poll without a start is labelled "zapi::getScriptsJob(, ...)", which invalidWindowStart
    // relies on.
    static QString scriptsLabel(const QDateTime &from, const QDateTime &to)
    {
        return QStringLiteral("zapi::getScriptsJob(%1, %2)").arg(from.toString(), to.toString());
    }

    // The same prefix for the invoice job. Both dates use QDateTime's default text form, not the
    // form of the queries.
    static QString invoicesLabel(const QDateTime &from, const QDateTime &to)
    {
        return QStringLiteral("zapi::getInvoicesJob(%1, %2)").arg(from.toString(), to.toString());
    }

    // Scripts the server answers with a failure or something unreadable.
    void scriptFailure(const QString &kind, const QString &path)
    {
        // Sets up the server before a poll. The invoice tests use it too, with their own paths. A
        // kind it does not know changes nothing, and scriptFailures depends on that for the kinds
        // it arranges itself. An expired token concerns the whole server, so path is ignored
        // there.
        if (kind == QLatin1String("500"))
            m_server->enqueue("GET", path, {500, R"({"message":"boom"})"});
        else if (kind == QLatin1String("object"))
            m_server->enqueue("GET", path, {200, R"({"items":[]})"});
        else if (kind == QLatin1String("not JSON"))
            m_server->enqueue("GET", path, {200, "<html>busy</html>", "text/html"});
        else if (kind == QLatin1String("expired token"))
            m_server->expireToken();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so a changed
    // server, setting or timing does not carry over to the next row.
    void init()
    {
        // Comes first, so that a token, address or key left by the previous test cannot take part
        // in this login, and so that the partner key read below is the one used when none is
        // configured.
        tv::settings::open()->clear();
        network::currentManager = std::make_unique<network::Manager>();
        m_server = std::make_unique<FakeZOffice>();
        // The server must be listening before its address is written to the settings further down,
        // as the port belongs to that address.
        QVERIFY(m_server->listen());
        // The server's account gets the partner key from the same cleared store that ZApi will
        // read, so both sides build the same password and the login succeeds.
        m_server->setAccount(QStringLiteral("KEY-1"), ZApiSettings::partnerKey(*tv::settings::open()));
        m_server->setApiDescription(QStringLiteral("Build 1.0.201"));
        // These fixtures are the default content of the server. A test replaces just the part it
        // is about and leaves the others as they are.
        m_server->setScripts(FakeZOffice::fixture(QStringLiteral("script_query_two")));
        m_server->setClients(FakeZOffice::fixture(QStringLiteral("client_dispenseinfo_one")));
        m_server->setStock(FakeZOffice::fixture(QStringLiteral("stock_query_two")));
        m_server->setOrderStocks(FakeZOffice::fixture(QStringLiteral("order_stocks_three")));
        m_server->setOrders(FakeZOffice::fixture(QStringLiteral("order_query_one")));
        m_server->setEthicals(FakeZOffice::fixture(QStringLiteral("stock_ethical_two")));
        // Stops here when the script fixture comes back empty. Otherwise the tests below would
        // fail later, on record counts that say nothing of the cause.
        QVERIFY(!m_server->fixture(QStringLiteral("script_query_two")).isEmpty());

        auto settings = tv::settings::open();
        settings->setValue(ZApiSettings::urlStringKey, m_server->address());
        // The key is stored enciphered together with the flag that says so. Without the flag,
        // loadSettings would take the stored text for a plain key.
        settings->setValue(ZApiSettings::accessKeyKey, encryptString(QStringLiteral("KEY-1")));
        settings->setValue(ZApiSettings::encipheredKey, true);
        settings->setValue(ZApiSettings::enabledKey, true);
        m_z = std::make_unique<ZApi>();
        m_z->loadSettings();
        // Waits for the login and for the build number. A version request still under way would
        // turn up among the poll's requests, and the build also decides which key the order line
        // query uses.
        QVERIFY(tvtest::waitUntil([&] { return m_z->isActive() && !m_z->apiVersion().isNull(); }));
        // Forgets the login and the version request, so that counts such as the single request in
        // noScript cover the poll alone.
        m_server->clearRequests();
    }

    // Qt Test calls this after a failed test as well. The record lists are emptied after the
    // deletion, so the next test counts from zero and nothing is deleted twice. The objects then
    // go in the reverse of the order in which init made them.
    void cleanup()
    {
        qDeleteAll(m_items);
        m_items.clear();
        qDeleteAll(m_invoices);
        m_invoices.clear();
        m_z.reset();
        m_server.reset();
        network::currentManager.reset();
    }

    // A window that ended yesterday: asked by dispensing date; the patients
    // and stock items of the scripts fetched by id; every script an item.
    void scriptsOfAnOlderWindow()
    {
        // Capturing starts after init, so the lines of the login are not part of what is checked
        // below.
        tvtest::LogCapture log;
        const auto result = scripts(m_from, m_to);
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::ScriptsCompleteResult>(*result));
        // A failed comparison returns from the test function, so this count also guards the two
        // indexed accesses further down.
        QCOMPARE(m_items.size(), 2);

        // One request with exactly these two parameters in this order. The comparison is between
        // lists of pairs, so an extra parameter or a second request fails it as well.
        QCOMPARE(m_server->queriesTo(FakeZOffice::scriptsPath),
                 (QList<Query>{{{QStringLiteral("DispensedDateFrom"), queryText(m_from)},
                                {QStringLiteral("DispensedDateTo"), queryText(m_to)}}}));
        // valuesTo gives one list of ids per request, so a size of 1 means that both patients were
        // asked for together. The ids are compared as a set because their order does not matter.
        // The server has no record for c-404, and the poll has to cope with that.
        const auto clientIds = m_server->valuesTo(FakeZOffice::dispenseInfoPath, QStringLiteral("ClientIDs"));
        QCOMPARE(clientIds.size(), 1);
        QCOMPARE(setOf(clientIds), (QSet<QString>{QStringLiteral("c-100"), QStringLiteral("c-404")}));
        // The stock items of both scripts travel in one request too, in whatever order.
        const auto stockIds = m_server->valuesTo(FakeZOffice::stockPath, QStringLiteral("StockID"));
        QCOMPARE(stockIds.size(), 1);
        QCOMPARE(setOf(stockIds), (QSet<QString>{QStringLiteral("st-200"), QStringLiteral("st-201")}));
        // Covers the script, patient and stock requests alike. The token must still be ztoken-1,
        // the one from the login in init: a later number would mean that the poll had logged in
        // again.
        for (const FakeZOffice::Request &request : m_server->requests()) {
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer ztoken-1"));
            QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        }

        const IntegrationItem &full = *m_items[0];
        // The source id is the script's own id behind the prefix "zID-".
        QCOMPARE(full.integrationSourceID(), QStringLiteral("zID-9c41d2e0-5b1a-4f7e-9d33-0a7f61c2b101"));
        QCOMPARE(full.patientFirstName(), QStringLiteral("Cara"));
        QCOMPARE(full.patientLastName(), QStringLiteral("Ng"));
        QCOMPARE(full.patientDateOfBirth(), QDate(1980, 2, 29));
        QCOMPARE(full.patientSex(), QStringLiteral("Female"));
        QCOMPARE(full.patientAddress(), QStringLiteral("12 High St"));
        QCOMPARE(full.patientCity(), QStringLiteral("Fitzroy"));
        QCOMPARE(full.patientPostCode(), QStringLiteral("3065"));
        QCOMPARE(full.patientState(), QStringLiteral("VIC"));
        QCOMPARE(full.patientEmail(), QStringLiteral("cara@example.org"));
        QCOMPARE(full.patientPhoneNumber(), QStringLiteral("03 9111 2222"));
        QCOMPARE(full.patientMobileNumber(), QStringLiteral("0412 345 678"));
        QCOMPARE(full.patientMedicareNumber(), QStringLiteral("2950123456"));
        QCOMPARE(full.patientMedicareCardPosition(), QStringLiteral("1"));
        QCOMPARE(full.doctorFirstName(), QStringLiteral("Anna"));
        QCOMPARE(full.doctorLastName(), QStringLiteral("Lee"));
        QCOMPARE(full.doctorPrescriberNumber(), QStringLiteral("1234567"));
        QCOMPARE(full.doctorAddress(), QStringLiteral("1 Main St"));
        QCOMPARE(full.doctorCity(), QStringLiteral("Carlton"));
        QCOMPARE(full.doctorPostCode(), QStringLiteral("3053"));
        QCOMPARE(full.doctorWorkPhone(), QStringLiteral("03 9000 0000"));
        QCOMPARE(full.doctorEmail(), QStringLiteral("anna.lee@clinic.example"));
        // The joined text is empty only if all four parts are, so one comparison covers the
        // doctor's fields that stay unfilled.
        QCOMPARE(full.doctorSex() + full.doctorAhpra() + full.doctorClinicName() + full.doctorState(), QString());
        QCOMPARE(full.pharmacistFirstName(), QStringLiteral("Ben"));
        QCOMPARE(full.pharmacistLastName(), QStringLiteral("Hall"));
        QCOMPARE(full.pharmacistAhpra(), QStringLiteral("PHA0001234567"));
        QCOMPARE(full.pharmacistRole(), 2);
        // The pharmacist's date of birth stays a null date rather than some default day.
        QVERIFY(full.pharmacistDateOfBirth().isNull());
        // The offset and the fraction are dropped: the clock time, locally.
        QCOMPARE(full.dispensedDate(), QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)));
        // Comparing two QDateTime values compares moments, so a value held in UTC or with an
        // offset would pass the line above. This check makes sure that the value is kept as local
        // time.
        QCOMPARE(full.dispensedDate().timeSpec(), Qt::LocalTime);
        QCOMPARE(full.matchName(), QStringLiteral("AMOXIL 500MG CAP 20"));
        QCOMPARE(full.productName(), QStringLiteral("AMOXIL 500MG CAP 20"));
        QCOMPARE(full.drugTPP(), QStringLiteral("93412011000036105"));
        QCOMPARE(full.quantity(), 20.0);
        QCOMPARE(full.scriptNumber(), QStringLiteral("Z0012345"));
        QVERIFY(full.isOwing());
        QVERIFY(!full.isDeferred());
        QVERIFY(!full.isDeleted());
        QVERIFY(!full.isS8());

        // Its patient is unknown to the server: still an item, without
        // patient details. Regulation 24 supplies all repeats at once.
        const IntegrationItem &bare = *m_items[1];
        QCOMPARE(bare.integrationSourceID(), QStringLiteral("zID-4711"));
        // Joined so that one comparison shows all five patient fields to be empty.
        QCOMPARE(bare.patientFirstName() + bare.patientLastName() + bare.patientSex() + bare.patientMedicareNumber()
                     + bare.patientMedicareCardPosition(),
                 QString());
        QVERIFY(!bare.patientDateOfBirth().isValid());
        QCOMPARE(bare.quantity(), 8.0);
        QVERIFY(bare.isS8());
        QVERIFY(bare.isDeleted());
        QVERIFY(bare.isDeferred());
        QCOMPARE(bare.dispensedDate(), QDateTime(QDate(2024, 5, 2), QTime(8, 5)));
        QCOMPARE(bare.matchName(), QStringLiteral("OXYCONTIN 10MG TAB 28"));

        const QString label = scriptsLabel(m_from, m_to);
        // The filtered list is compared as a whole: start, count and completion, in this order,
        // with no further line of this job between or after them.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("zapi::getScriptsJob")),
                 (QStringList{label + QStringLiteral("    START"), label + QStringLiteral("    Found 2 script(s)"),
                              label + QStringLiteral("    COMPLETE")}));
        // Runs over everything captured, not just the default category used above, since a token
        // must not appear in a log line of any category.
        for (const QString &logged : log.lines())
            QVERIFY2(!logged.contains(QLatin1String("ztoken")), qPrintable(logged));
    }

    // Z writes its times with a zone or without. One with a zone becomes
    // that moment on the pharmacy's clock (ten hours ahead of UTC here),
    // which the register writes as its local-time digits and the epoch
    // filter takes the day of; one without is the pharmacy's wall time
    // already. The fraction of a script's seconds goes either way.
    void zonedTimesAreThePharmacys_data()
    {
        // Chooses the poll: true feeds the time to an order and reads the invoice, false feeds it
        // to a script and reads the item.
        QTest::addColumn<bool>("invoice");
        QTest::addColumn<QString>("received"); // a script's dispensedDate, an order's receivedDate
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<QString>("local");
        QTest::newRow("script at the pharmacy's offset")
            << false << u"2024-05-01T10:20:30.1234567+10:00"_s << QString() << u"2024-05-01 10:20:30:000"_s;
        // 23:20:30.5 UTC plus ten hours is 09:20:30 on the next day, so both the date and the
        // clock time change, and the half second goes.
        QTest::newRow("script in UTC, early on the day")
            << false << u"2024-04-30T23:20:30.5Z"_s << QString() << u"2024-05-01 09:20:30:000"_s;
        // 02:20:30 at +02:00 is 00:20:30 UTC, which is 10:20:30 at the pharmacy. Taking over the
        // digits alone would give 02:20:30.
        QTest::newRow("script at another offset")
            << false << u"2024-05-01T02:20:30+02:00"_s << QString() << u"2024-05-01 10:20:30:000"_s;
        QTest::newRow("script without a zone") << false << u"2024-05-01T10:20:30"_s << QString() << u"2024-05-01 10:20:30:000"_s;
        QTest::newRow("order in UTC, early on the day")
            << true << u"2024-04-30T23:00:00Z"_s << QString() << u"2024-05-01 09:00:00:000"_s;
        QTest::newRow("order at the pharmacy's offset")
            << true << u"2024-05-01T09:00:00+10:00"_s << QString() << u"2024-05-01 09:00:00:000"_s;
        QTest::newRow("order without a zone") << true << u"2024-05-01T09:00:00"_s << QString() << u"2024-05-01 09:00:00:000"_s;
        // A received time in the year 1 does not count as a date, and lastModified takes its
        // place: 23:30:00.250 UTC becomes 09:30:00.250 the next morning. The 250 milliseconds
        // stay, unlike the fraction of a script's time.
        QTest::newRow("order received before 1970, modified in UTC")
            << true << u"0001-01-01T00:00:00"_s << u"2024-04-30T23:30:00.250Z"_s << u"2024-05-01 09:30:00:250"_s;
    }

    void zonedTimesAreThePharmacys()
    {
        QFETCH(bool, invoice);
        QFETCH(QString, received);
        QFETCH(QString, lastModified);
        QFETCH(QString, local);
        // The expected values hold only where local time is ten hours ahead of UTC on that day. In
        // another zone the test stops here instead of failing on times that look wrongly
        // converted.
        QCOMPARE(QDateTime(QDate(2024, 5, 1), QTime(0, 0)).offsetFromUtc(), 10 * 3600);
        QDateTime given;
        if (invoice) {
            QJsonObject one = order(u"o-1"_s, 501);
            one.insert(u"receivedDate"_s, received);
            // The field is added only when the row names a value, so the other order rows send an
            // order with no lastModified at all.
            if (!lastModified.isEmpty())
                one.insert(u"lastModified"_s, lastModified);
            m_server->setOrders(QJsonArray{one});
            // This checks just that the poll ended. The count on the next line shows that it ended
            // with a complete result, as the helper collects invoices from no other.
            QVERIFY(invoices(m_from, m_to));
            QCOMPARE(m_invoices.size(), 1);
            given = m_invoices[0]->dateReceived();
        } else {
            // Takes the first script of the fixture and changes nothing but its time, so the item
            // is otherwise the one that scriptsOfAnOlderWindow checks in full.
            QJsonArray fixture = FakeZOffice::fixture(u"script_query_two"_s);
            QJsonObject script = fixture[0].toObject();
            script.insert(u"dispensedDate"_s, received);
            m_server->setScripts(QJsonArray{script});
            QVERIFY(scripts(m_from, m_to));
            QCOMPARE(m_items.size(), 1);
            given = m_items[0]->dispensedDate();
        }
        QCOMPARE(given.toString(u"yyyy-MM-dd hh:mm:ss:zzz"), local);
        // Each row lands on 1 May at the pharmacy, including those whose text says 30 April. The
        // day is asked of the value itself, because that is what a filter by day would use.
        QCOMPARE(given.date(), QDate(2024, 5, 1));
    }

    // A script's time is a moment: on the pharmacy's clock it is the moment
    // Z wrote with its offset, also on the days that clock changes. The hour
    // it skips when it goes forward is a wall time Z writes all the same at
    // another offset: a server keeping standard time all year, or UTC (a
    // UTC day's 02:30 is early afternoon in Sydney, and the evening before
    // in New York). The hour the clock goes through twice is named twice,
    // once at each offset. Whole seconds, as the register keeps them.
    void dispensedTimesKeepTheirMomentAcrossTheClockChanges_data()
    {
        QTest::addColumn<QByteArray>("zone"); // the pharmacy's, with its daylight-saving rule
        QTest::addColumn<QString>("dispensed");
        QTest::addColumn<QString>("local");
        const QByteArray sydney = tvtest::sydneyZone;
        const QByteArray newYork = tvtest::newYorkZone;
        // 02:30 at +10:00 is 16:30 UTC on 5 October. Sydney moved to +11:00 at 16:00 UTC, so its
        // clock shows 03:30. The fraction .1234567 is dropped.
        QTest::newRow("Sydney going forward, a server on standard time, in the hour skipped")
            << sydney << u"2024-10-06T02:30:00.1234567+10:00"_s << u"2024-10-06 03:30:00:000"_s;
        // By 02:30 UTC Sydney is already at +11:00, which gives 13:30 on the same day. The digits
        // 02:30 must not be taken for the skipped local hour.
        QTest::newRow("Sydney going forward, a server on UTC, at the skipped hour's digits")
            << sydney << u"2024-10-06T02:30:00Z"_s << u"2024-10-06 13:30:00:000"_s;
        // At 02:30 UTC New York is still five hours behind, so the local time is 21:30 on the
        // evening before. The day changes along with the hour.
        QTest::newRow("New York going forward, a server on UTC, at the skipped hour's digits")
            << newYork << u"2024-03-10T02:30:00+00:00"_s << u"2024-03-09 21:30:00:000"_s;
        // 02:30 at +11:00 is 15:30 UTC and 02:30 at +10:00, in the next row, is 16:30 UTC. Both
        // read 02:30 on the local clock, so the text cannot tell them apart and only the
        // comparison in UTC does.
        QTest::newRow("Sydney going back, the repeated hour at summer time")
            << sydney << u"2024-04-07T02:30:00+11:00"_s << u"2024-04-07 02:30:00:000"_s;
        QTest::newRow("Sydney going back, the repeated hour at standard time")
            << sydney << u"2024-04-07T02:30:00+10:00"_s << u"2024-04-07 02:30:00:000"_s;
    }

    void dispensedTimesKeepTheirMomentAcrossTheClockChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, dispensed);
        QFETCH(QString, local);
        // The zone has to change before the poll converts anything. The returned value stays in a
        // named variable so that it lives until the comparisons at the end are done; as an unnamed
        // temporary it would be gone after this statement.
        const auto restore = tvtest::localZone(zone);
        QJsonArray fixture = FakeZOffice::fixture(u"script_query_two"_s);
        QJsonObject script = fixture[0].toObject();
        script.insert(u"dispensedDate"_s, dispensed);
        m_server->setScripts(QJsonArray{script});
        QVERIFY(scripts(m_from, m_to));
        QCOMPARE(m_items.size(), 1);
        const QDateTime given = m_items[0]->dispensedDate();
        const QDateTime moment = QDateTime::fromString(dispensed, Qt::ISODateWithMs);
        // Takes the parsed milliseconds off the expected moment, so 02:30:00.123 is compared as
        // 02:30:00.000. Both sides are put in UTC, so that neither the zone nor the repeated hour
        // can hide a shift of an hour.
        QCOMPARE(given.toUTC(), moment.addMSecs(-moment.time().msec()).toUTC());
        QCOMPARE(given.toString(u"yyyy-MM-dd hh:mm:ss:zzz"), local);
    }

    // The timed poll's window ends now: what changed since its start.
    void scriptsOfAWindowEndingToday()
    {
        const QDateTime to = QDateTime::currentDateTime();
        const QDateTime from = to.addSecs(-120);
        QVERIFY(scripts(from, to));
        // The start is the whole query. An end date or a dispensing date sent beside it would fail
        // the comparison, although the poll was given both ends of the window.
        QCOMPARE(m_server->queriesTo(FakeZOffice::scriptsPath),
                 (QList<Query>{{{QStringLiteral("FromLastModified"), queryText(from)}}}));
    }

    // An empty array is a valid answer and must end as a complete result without items, unlike the
    // unreadable answers in scriptFailures.
    void noScript()
    {
        m_server->setScripts({});
        tvtest::LogCapture log;
        const auto result = scripts(m_from, m_to);
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::ScriptsCompleteResult>(*result));
        QVERIFY(m_items.isEmpty());
        const QString label = scriptsLabel(m_from, m_to);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("zapi::getScriptsJob")),
                 (QStringList{label + QStringLiteral("    START"), label + QStringLiteral("    Found 0 script(s)"),
                              label + QStringLiteral("    COMPLETE")}));
        // Just the script query: with no script there are no patient or stock ids, so neither of
        // those two requests is sent.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Patients are asked for 1000 at a time, each once.
    void manyPatients()
    {
        QJsonArray many;
        QSet<QString> patients;
        // 2,500 scripts with a patient each and one drug between them, which separates the
        // splitting of the patient ids from the merging of equal stock ids. The server knows none
        // of these patients, and still each script becomes an item.
        for (int i = 0; i < 2500; ++i) {
            const QString patient = QStringLiteral("p-%1").arg(i);
            patients.insert(patient);
            many.append(QJsonObject{{QStringLiteral("id"), i},
                                    {QStringLiteral("patientID"), patient},
                                    {QStringLiteral("drugDispensedID"), QStringLiteral("st-200")},
                                    {QStringLiteral("active"), true}});
        }
        m_server->setScripts(many);
        QVERIFY(scripts(m_from, m_to));
        QCOMPARE(m_items.size(), 2500);
        const auto chunks = m_server->valuesTo(FakeZOffice::dispenseInfoPath, QStringLiteral("ClientIDs"));
        QList<qsizetype> sizes;
        qsizetype total = 0;
        for (const QStringList &chunk : chunks) {
            sizes << chunk.size();
            total += chunk.size();
        }
        // 2,500 ids make two full requests and a rest of 500.
        QCOMPARE(sizes, (QList<qsizetype>{1000, 1000, 500}));
        // Together with the set below this shows that no patient is asked for twice: a repeated id
        // would raise the total above the 2,500 distinct ones, and one left out would be lacking
        // from the set.
        QCOMPARE(total, 2500);
        QCOMPARE(setOf(chunks), patients);
        // The 2,500 scripts name the same drug, so a single stock request does for them.
        QCOMPARE(m_server->requestsTo(FakeZOffice::stockPath).size(), 1);
    }

    void medicare_data()
    {
        QTest::addColumn<QVariant>("medicareNo");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("position");
        // Of eleven digits the first ten are the card number and the eleventh the position on the
        // card: 29501234561 gives 2950123456 and 1.
        QTest::newRow("11 digits") << QVariant(QStringLiteral("29501234561")) << "2950123456" << "1";
        // With ten digits the number stays whole and its last digit is given as the position as
        // well, here 6.
        QTest::newRow("10 digits") << QVariant(QStringLiteral("2950123456")) << "2950123456" << "6";
        // The value is too large for 32 bits, hence the qlonglong, but small enough for a JSON
        // number to hold exactly. It has to be read as the same eleven digits as the text in the
        // first row.
        QTest::newRow("as a number") << QVariant(qlonglong(29501234561)) << "2950123456" << "1";
        QTest::newRow("none") << QVariant() << "" << "";
    }

    void medicare()
    {
        QFETCH(QVariant, medicareNo);
        QFETCH(QString, number);
        QFETCH(QString, position);
        QJsonObject client = FakeZOffice::fixture(QStringLiteral("client_dispenseinfo_one")).first().toObject();
        // An invalid QVariant stands for a client without the field. The key is then removed, not
        // set to null.
        if (medicareNo.isValid())
            client.insert(QStringLiteral("medicareNo"), QJsonValue::fromVariant(medicareNo));
        else
            client.remove(QStringLiteral("medicareNo"));
        m_server->setClients({client});
        QVERIFY(scripts(m_from, m_to));
        QCOMPARE(m_items.size(), 2);
        // The first script belongs to the changed client. The second has a patient the server does
        // not know and gets no number in any row.
        QCOMPARE(m_items[0]->patientMedicareNumber(), number);
        QCOMPARE(m_items[0]->patientMedicareCardPosition(), position);
    }

    void scriptFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        const QList<std::pair<QString, QString>> queries{{FakeZOffice::scriptsPath, QStringLiteral("Script Error:")},
                                                         {FakeZOffice::dispenseInfoPath, QStringLiteral("Patient Error:")},
                                                         {FakeZOffice::stockPath, QStringLiteral("Stock Error:")}};
        // Three queries with three kinds of bad answer each. A failure in the patient or stock
        // query comes after the scripts have been read, and it must end the poll just as a failure
        // in the first query does.
        for (const auto &[path, logged] : queries) {
            QTest::addRow("%s 500", qPrintable(path)) << path << "500" << logged + " QNetworkReply::InternalServerError";
            // A JSON object arrives with status 200 and parses well, but it is not the array the
            // poll expects. It is reported as unknown content, so it cannot pass for a window
            // without scripts.
            QTest::addRow("%s object", qPrintable(path)) << path << "object"
                                                         << logged + " QNetworkReply::UnknownContentError";
            QTest::addRow("%s not JSON", qPrintable(path)) << path << "not JSON"
                                                           << logged + " QNetworkReply::UnknownContentError";
        }
        QTest::newRow("expired token") << FakeZOffice::scriptsPath << "expired token"
                                       << "Script Error: QNetworkReply::AuthenticationRequiredError";
        QTest::newRow("hang-up") << FakeZOffice::scriptsPath << "hang-up"
                                 << "Script Error: QNetworkReply::RemoteHostClosedError";
        // The server takes the request and sends no answer, so it is the transfer timeout that
        // ends it, and Qt reports that as a cancelled operation.
        QTest::newRow("stalled") << FakeZOffice::scriptsPath << "stalled"
                                 << "Script Error: QNetworkReply::OperationCanceledError";
        // The limits of the poll's requests, named where the query fails.
        QTest::newRow("one byte over the cap") << FakeZOffice::scriptsPath << "over the cap"
                                               << FakeZOffice::scriptsPath + ": Reply larger than the cap of 2048 bytes";
        // The bytes keep coming here, a little at a time, so it takes a limit on the reply as a
        // whole to end it.
        QTest::newRow("trickled past the deadline")
            << FakeZOffice::scriptsPath << "trickled"
            << FakeZOffice::scriptsPath + ": No complete reply within the deadline of 1500 ms";
    }

    // Any failed or unreadable answer deactivates, and no record is left.
    void scriptFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        tvtest::HangUpServer hangUp;
        scriptFailure(kind, path);
        // The address changes after init has logged in, so the login succeeded and it is the
        // script query that meets the server that hangs up.
        if (kind == QLatin1String("hang-up"))
            m_z->setUrlString(QStringLiteral("http://127.0.0.1:%1").arg(hangUp.serverPort()));
        if (kind == QLatin1String("stalled")) {
            // Shortened to 300 ms so that the test does not have to sit out the usual timeout.
            m_z->setTiming({.transferTimeout = 300ms});
            FakeZOffice::Reply stall;
            stall.stall = true;
            m_server->enqueue("GET", path, stall);
        }
        if (kind == QLatin1String("over the cap") || kind == QLatin1String("trickled")) {
            // Both limits are set for both kinds, and each reply breaks just one of them: the
            // large one comes at once, and the slow one is a mere 40 bytes.
            m_z->setTiming({.deadline = 1500ms, .maxReplyBytes = 2048});
            // Two brackets around 2,047 spaces make 2,049 bytes, one over the cap of 2,048. It is
            // a valid empty array, so a poll that read it anyway would report an empty success.
            FakeZOffice::Reply reply{200, '[' + QByteArray(2047, ' ') + ']'};
            if (kind == QLatin1String("trickled")) {
                reply.body.clear();
                // Forty pieces of one byte, 100 ms apart, take about four seconds against a
                // deadline of 1.5. Put together they are an empty array again, so waiting for the
                // end would look like success.
                reply.pieces = QList<QByteArray>(40, " ");
                reply.pieces.first() = "[";
                reply.pieces.last() = "]";
                reply.interval = 100ms;
            }
            m_server->enqueue("GET", path, reply);
        }
        tvtest::LogCapture log;
        const auto result = scripts(m_from, m_to);
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        QVERIFY(m_items.isEmpty());
        // Looks for the whole line, not a part of it, so the error name or the limit in the text
        // must match too. On failure the captured lines are printed.
        QVERIFY2(log.messages(QStringLiteral("default")).contains(logged),
                 qPrintable(log.messages(QStringLiteral("default")).join(QLatin1Char('\n'))));
        QVERIFY(log.messages(QStringLiteral("default")).filter(QStringLiteral("COMPLETE")).isEmpty());
    }

    // An expired token fails one poll; the login the next poll's activation
    // starts renews it.
    void expiredTokenIsRenewed()
    {
        // From here on the server refuses ztoken-1, while ZApi still holds it and learns of this
        // through the failed poll.
        m_server->expireToken();
        const auto failed = scripts(m_from, m_to);
        QVERIFY(failed && std::holds_alternative<tip::DeactivateResult>(*failed));
        m_z->setActive(false);
        // The spy is created before the login starts, so the signal cannot be missed. errorChanged
        // also comes when a login succeeds, and isActive below tells which it was.
        QSignalSpy login(m_z.get(), &ZApi::errorChanged);
        // The return value is left unchecked, because it does not tell how the login that starts
        // here will end. The wait below does that.
        m_z->tryActivate();
        QVERIFY(login.wait(20000));
        QVERIFY(m_z->isActive());
        const auto again = scripts(m_from, m_to);
        QVERIFY(again && std::holds_alternative<tip::ScriptsCompleteResult>(*again));
        // The server numbers its tokens, so ztoken-2 proves that the second poll went out with the
        // token of the new login.
        QCOMPARE(m_server->requestsTo(FakeZOffice::scriptsPath).last().header("Authorization"),
                 QByteArray("Bearer ztoken-2"));
    }

    // A window without a start ends in the monostate alternative, which is neither a result nor a
    // deactivation, and the check comes before any request is sent.
    void invalidWindowStart()
    {
        tvtest::LogCapture log;
        const auto scriptResult = scripts(QDateTime(), m_to);
        QVERIFY(scriptResult && std::holds_alternative<std::monostate>(*scriptResult));
        const auto invoiceResult = invoices(QDateTime(), m_to);
        QVERIFY(invoiceResult && std::holds_alternative<std::monostate>(*invoiceResult));
        QVERIFY(m_server->requests().isEmpty());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY(lines.contains(scriptsLabel(QDateTime(), m_to) + QStringLiteral("    FAILED: Invalid fromDate")));
        QVERIFY(lines.contains(invoicesLabel(QDateTime(), m_to) + QStringLiteral("    FAILED: Invalid fromDate")));
    }

    // Each script query is traced under the next number of its own counter.
    void scriptQueriesAreTraced()
    {
        tvtest::LogCapture log;
        QVERIFY(scripts(m_from, m_to));
        QVERIFY(scripts(m_from, m_to));
        QStringList numbers;
        // Keeps the second word of each matching line: "fetchScripts #7: Reply finished" yields
        // "#7:". The filter on "Reply finished" leaves one line per query, even if a query logs
        // more than that.
        for (const QString &logged : log.messages(QStringLiteral("default")))
            if (logged.startsWith(QLatin1String("fetchScripts #")) && logged.contains(QLatin1String("Reply finished")))
                numbers << logged.section(QLatin1Char(' '), 1, 1);
        QCOMPARE(numbers.size(), 2);
        // Cuts the hash and the colon off "#7:" to get 7. Earlier tests in the same run may have
        // raised the counter, so the first number is not fixed and the second is checked against
        // it. Text that is not a number turns into 0 and fails the next check.
        const int first = numbers[0].mid(1).chopped(1).toInt();
        QVERIFY(first >= 1);
        QCOMPARE(numbers[1], QStringLiteral("#%1:").arg(first + 1));
    }

    // A window that ended yesterday: lines by receiving date, their orders
    // and ethical records by id, one invoice per order.
    void invoicesOfAnOlderWindow()
    {
        tvtest::LogCapture log;
        const auto result = invoices(m_from, m_to);
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::InvoicesCompleteResult>(*result));
        QCOMPARE(m_server->queriesTo(FakeZOffice::orderStocksPath),
                 (QList<Query>{{{QStringLiteral("ReceivedDateFrom"), queryText(m_from)},
                                {QStringLiteral("ReceivedDateTo"), queryText(m_to)}}}));
        // The three lines belong to the same order, so its id is asked for once, in one request.
        QCOMPARE(m_server->valuesTo(FakeZOffice::ordersPath, QStringLiteral("OrderIds")),
                 QList<QStringList>{QStringList{QStringLiteral("o-1")}});
        const auto stockIds = m_server->valuesTo(FakeZOffice::ethicalsPath, QStringLiteral("StockID"));
        QCOMPARE(stockIds.size(), 1);
        QCOMPARE(setOf(stockIds),
                 (QSet<QString>{QStringLiteral("st-200"), QStringLiteral("st-201"), QStringLiteral("st-300")}));

        QCOMPARE(m_invoices.size(), 1);
        const IntegrationInvoiceItem &invoice = *m_invoices[0];
        QCOMPARE(invoice.supplierOrganisationName(), QStringLiteral("Symbion"));
        QCOMPARE(invoice.notes(), QStringLiteral("Invoice #: INV-77"));
        // The invoice takes the order's number as its own, and the source id is that number behind
        // "z-". The supplier's invoice number, INV-77, appears in the notes alone.
        QCOMPARE(invoice.invoiceNumber(), QStringLiteral("501"));
        QCOMPARE(invoice.invoiceSourceID(), QStringLiteral("z-501"));
        QCOMPARE(invoice.transferType(), 0);
        // Compares moments, so the invoice's local time has to equal 09:00 at +10:00 whatever zone
        // it is stored in.
        QCOMPARE(invoice.dateReceived(), QDateTime::fromString(QStringLiteral("2024-05-01T09:00:00+10:00"), Qt::ISODate));
        QCOMPARE(invoice.supplierWorkPhone() + invoice.supplierEmail() + invoice.supplierAddress(), QString());
        const QList<IntegrationInvoiceLine> lines = invoice.lines();
        QCOMPARE(lines.size(), 3);
        // Packs of 20 units.
        QCOMPARE(lines[0].productTPP, QStringLiteral("93412011000036105"));
        QCOMPARE(lines[0].incomingProductName, QStringLiteral("AMOXIL 500MG CAP 20"));
        QCOMPARE(lines[0].matchName, QStringLiteral("AMOXIL 500MG CAP 20"));
        // 40 units are two packs of 20: the quantity counts units, not packs, when the pack size
        // is known.
        QCOMPARE(lines[0].quantity, 40.0);
        QVERIFY(!lines[0].s8);
        // No units counted per pack: the packs themselves.
        QCOMPARE(lines[1].productTPP, QStringLiteral("93406011000036101"));
        QCOMPARE(lines[1].quantity, 1.0);
        QVERIFY(lines[1].s8);
        // No ethical record at all; "s8" in lower case is not S8.
        QCOMPARE(lines[2].productTPP, QString());
        QCOMPARE(lines[2].quantity, 3.0);
        QVERIFY(!lines[2].s8);

        const QString label = invoicesLabel(m_from, m_to);
        // Compared as a whole, as for the scripts, including the job's exact wording "orders(s)".
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("zapi::getInvoicesJob")),
                 (QStringList{label + QStringLiteral("    START"), label + QStringLiteral("    Found 1 orders(s)"),
                              label + QStringLiteral("    COMPLETE")}));
    }

    void orderLinesOfAWindowEndingToday_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("key");
        // A description without a build gives no version, and the poll then falls back to the
        // older key.
        QTest::newRow("no build") << "Z Office REST API" << "FromLastModified";
        // This row and the next sit on either side of the change: 1.0.193 still gets the old key
        // and 1.0.194 is the first with the new one.
        QTest::newRow("1.0.193") << "Build 1.0.193" << "FromLastModified";
        QTest::newRow("1.0.194") << "Build 1.0.194" << "FromReceivedLastModified";
        QTest::newRow("1.0.201") << "Build 1.0.201" << "FromReceivedLastModified";
    }

    void orderLinesOfAWindowEndingToday()
    {
        QFETCH(QString, description);
        QFETCH(QString, key);
        m_server->setApiDescription(description);
        // Reads the build again, because init has already stored 1.0.201. The poll must not start
        // before this has ended, or it would choose its key by the old value.
        QVERIFY(tvtest::await(m_z->checkApiVersion()));
        const QDateTime to = QDateTime::currentDateTime();
        const QDateTime from = to.addSecs(-900);
        QVERIFY(invoices(from, to));
        // The Received parameter goes along with either key, and nothing is sent for the end of
        // the window.
        QCOMPARE(m_server->queriesTo(FakeZOffice::orderStocksPath),
                 (QList<Query>{{{key, queryText(from)}, {QStringLiteral("Received"), QStringLiteral("true")}}}));
    }

    // Lines naming orders the order query does not return (one being written,
    // or archived): the orders that came make their invoices, and those left
    // out are named to the poll as missing by the invoices they would make,
    // whose source ids the lines give; the server answered, so no failure.
    void ordersLeftOut_data()
    {
        QTest::addColumn<bool>("numbered"); // the lines give the orders' numbers, 501 and 778
        QTest::addColumn<QJsonArray>("returned");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QStringList>("missing");
        // The names in the last column are in sorted order, since the test sorts what it collects
        // before comparing.
        QTest::newRow("none of two") << true << QJsonArray{}
                                     << QStringLiteral("2 of 2 orders asked for were not returned: o-1, o-2")
                                     << QStringList{} << QStringList{QStringLiteral("z-501"), QStringLiteral("z-778")};
        QTest::newRow("one of two") << true << QJsonArray{order(QStringLiteral("o-2"), 778)}
                                    << QStringLiteral("1 of 2 orders asked for were not returned: o-1")
                                    << QStringList{QStringLiteral("z-778")} << QStringList{QStringLiteral("z-501")};
        // Order o-9 was not asked for, but it carries number 501, the same as o-1. It must neither
        // become an invoice nor make o-1 count as returned, so the answer is matched to the
        // request by id and not by number.
        QTest::newRow("another order instead")
            << true << QJsonArray{order(QStringLiteral("o-2"), 778), order(QStringLiteral("o-9"), 501)}
            << QStringLiteral("1 of 2 orders asked for were not returned: o-1") << QStringList{QStringLiteral("z-778")}
            << QStringList{QStringLiteral("z-501")};
        // Without a number, an order is named by its id, and takes only its
        // own lines: two such orders are two records, not one "z-0".
        QTest::newRow("two without a number")
            << false << QJsonArray{} << QStringLiteral("2 of 2 orders asked for were not returned: o-1, o-2")
            << QStringList{} << QStringList{QStringLiteral("z-order:o-1"), QStringLiteral("z-order:o-2")};
        // The returned order has number 0 and is named by its id in the source id, just as the one
        // left out is.
        QTest::newRow("one without a number returned")
            << false << QJsonArray{order(QStringLiteral("o-2"), 0)}
            << QStringLiteral("1 of 2 orders asked for were not returned: o-1")
            << QStringList{QStringLiteral("z-order:o-2")} << QStringList{QStringLiteral("z-order:o-1")};
    }

    void ordersLeftOut()
    {
        QFETCH(bool, numbered);
        QFETCH(QJsonArray, returned);
        QFETCH(QString, logged);
        QFETCH(QStringList, made);
        QFETCH(QStringList, missing);
        // Each order has one line with its own stock item, so st-2 in an invoice shows that the
        // line came from o-2. A number of 0 takes the order number away from the lines.
        m_server->setOrderStocks({line(QStringLiteral("o-1"), numbered ? 501 : 0, QStringLiteral("A-1"), QStringLiteral("st-1")),
                                  line(QStringLiteral("o-2"), numbered ? 778 : 0, QStringLiteral("B-2"), QStringLiteral("st-2"))});
        m_server->setOrders(returned);
        tvtest::LogCapture log;
        const auto result = invoices(m_from, m_to);
        QVERIFY(result);
        // Points into result, which must therefore outlive the loop over the left-out orders
        // below.
        const auto *complete = std::get_if<tip::InvoicesCompleteResult>(&*result);
        QVERIFY(complete);
        QStringList sources;
        for (const IntegrationInvoiceItem *invoice : std::as_const(m_invoices)) {
            sources << invoice->invoiceSourceID();
            // Order o-2 has the one line of stock st-2.
            QCOMPARE(invoice->lines().size(), 1);
            QCOMPARE(invoice->lines().constFirst().incomingProductName, QStringLiteral("st-2"));
        }
        // The sources are compared as they came, without sorting. No row expects more than one
        // invoice.
        QCOMPARE(sources, made);
        QStringList named;
        for (const tip::MissingItem &item : complete->missing) {
            QCOMPARE(item.reason, QStringLiteral("order never returned"));
            named << item.sourceId;
        }
        // The order in which the poll names the left-out orders is not part of what is tested.
        named.sort();
        QCOMPARE(named, missing);
        const QString label = invoicesLabel(m_from, m_to);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.contains(label + QStringLiteral("    ") + logged), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.filter(QStringLiteral("FAILED")).isEmpty());
        // An order that was returned without a number is mentioned once in the log. The ones left
        // out get no such line, so the count follows the invoices made.
        QCOMPARE(lines.filter(QStringLiteral("has no order number")).size(), numbered ? 0 : made.size());
        QVERIFY(m_z->isActive());
    }

    // 2,500 orders and the 2,500 stock ids of their lines are asked for
    // 1,000 ids a request, each id once; every order becomes an invoice and
    // every line gets its own ethical record.
    void manyOrders()
    {
        QJsonArray lines;
        QJsonArray orders;
        QJsonArray ethicals;
        for (int n = 1; n <= 2500; ++n) {
            // The number n runs through the order, its line, its stock item and its ethical
            // record, so a record joined to the wrong line shows up in the check at the end.
            const QString stockId = QStringLiteral("st-%1").arg(n);
            lines.append(line(QStringLiteral("o-%1").arg(n), n, QString(), stockId));
            orders.append(order(QStringLiteral("o-%1").arg(n), n));
            const QJsonObject amt{{QStringLiteral("tppId"), QStringLiteral("tpp-%1").arg(n)}};
            ethicals.append(QJsonObject{{QStringLiteral("id"), stockId},
                                        {QStringLiteral("amt"), amt},
                                        {QStringLiteral("quantity"), 1 + n % 7}});
        }
        m_server->setOrderStocks(lines);
        m_server->setOrders(orders);
        m_server->setEthicals(ethicals);
        const auto result = invoices(m_from, m_to);
        QVERIFY(result && std::holds_alternative<tip::InvoicesCompleteResult>(*result));
        QCOMPARE(m_invoices.size(), 2500);
        const QList<std::pair<QString, QString>> queries{{FakeZOffice::ordersPath, QStringLiteral("OrderIds")},
                                                         {FakeZOffice::ethicalsPath, QStringLiteral("StockID")}};
        for (const auto &[path, key] : queries) {
            const QList<QStringList> asked = m_server->valuesTo(path, key);
            QVERIFY2(asked.size() == 3, qPrintable(QStringLiteral("%1: %2 requests").arg(path).arg(asked.size())));
            // With 2,500 ids in total and 2,500 distinct ones on the next line, none was sent
            // twice. How they are spread over the three requests is left open, up to 1,000 in
            // each.
            QCOMPARE(asked[0].size() + asked[1].size() + asked[2].size(), 2500);
            QCOMPARE(setOf(asked).size(), 2500);
            QVERIFY(asked[0].size() <= 1000 && asked[1].size() <= 1000 && asked[2].size() <= 1000);
        }
        for (const IntegrationInvoiceItem *invoice : std::as_const(m_invoices)) {
            // Gets n back from the invoice itself, so the check does not depend on the order of
            // the invoices. A number that cannot be read becomes 0, for which there is no ethical
            // record.
            const int n = invoice->invoiceNumber().toInt();
            const QList<IntegrationInvoiceLine> invoiceLines = invoice->lines();
            QCOMPARE(invoiceLines.size(), 1);
            QCOMPARE(invoiceLines[0].productTPP, QStringLiteral("tpp-%1").arg(n));
            QCOMPARE(invoiceLines[0].quantity, double(1 + n % 7));
        }
    }

    void noOrderLine()
    {
        m_server->setOrderStocks({});
        tvtest::LogCapture log;
        const auto result = invoices(m_from, m_to);
        QVERIFY(result && std::holds_alternative<tip::InvoicesCompleteResult>(*result));
        QVERIFY(m_invoices.isEmpty());
        // Without lines there are no order or stock ids, so the poll ends after its first request
        // and still counts as complete.
        QCOMPARE(m_server->requests().size(), 1);
        const QString label = invoicesLabel(m_from, m_to);
        QVERIFY(log.messages(QStringLiteral("default")).contains(label + QStringLiteral("    Found 0 orders(s)")));
    }

    // Notes name each invoice number once, in the order of the lines; an
    // order whose number no line carries becomes an invoice without lines.
    void invoiceNotes()
    {
        // Order o-1 has the invoice numbers B-2, A-1, B-2 and an empty one, which must come out as
        // "B-2, A-1": the repeat and the empty text are left out and the names are not sorted. The
        // line of o-2 says 777, while the order below says 778.
        m_server->setOrderStocks({line(QStringLiteral("o-1"), 501, QStringLiteral("B-2"), QStringLiteral("st-1")),
                                  line(QStringLiteral("o-1"), 501, QStringLiteral("A-1"), QStringLiteral("st-2")),
                                  line(QStringLiteral("o-1"), 501, QStringLiteral("B-2"), QStringLiteral("st-3")),
                                  line(QStringLiteral("o-1"), 501, QString(), QStringLiteral("st-4")),
                                  line(QStringLiteral("o-2"), 777, QStringLiteral("C-3"), QStringLiteral("st-5"))});
        m_server->setOrders({order(QStringLiteral("o-1"), 501), order(QStringLiteral("o-2"), 778)});
        QVERIFY(invoices(m_from, m_to));
        QCOMPARE(m_invoices.size(), 2);
        QCOMPARE(m_invoices[0]->notes(), QStringLiteral("Invoice #: B-2, A-1"));
        // All four lines stay, also those that added nothing to the notes.
        QCOMPARE(m_invoices[0]->lines().size(), 4);
        QCOMPARE(m_invoices[1]->invoiceSourceID(), QStringLiteral("z-778"));
        QCOMPARE(m_invoices[1]->notes(), QString());
        // The line names the same order id, but its number differs, so it is not taken: an order
        // with a number finds its lines by that number.
        QVERIFY(m_invoices[1]->lines().isEmpty());
    }

    void invoiceFailures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        const QList<std::pair<QString, QString>> queries{
            {FakeZOffice::orderStocksPath, QStringLiteral("Stock In Orders Error:")},
            {FakeZOffice::ordersPath, QStringLiteral("Orders Error:")},
            {FakeZOffice::ethicalsPath, QStringLiteral("Stock Ethicals Error:")}};
        for (const auto &[path, logged] : queries) {
            // These rows give just the start of the message, without the network error behind it,
            // because the test looks for it as a part of a line.
            QTest::addRow("%s 500", qPrintable(path)) << path << "500" << logged;
            QTest::addRow("%s object", qPrintable(path)) << path << "object" << logged;
            QTest::addRow("%s not JSON", qPrintable(path)) << path << "not JSON" << logged;
        }
        QTest::newRow("expired token") << FakeZOffice::orderStocksPath << "expired token"
                                       << "Stock In Orders Error:";
    }

    void invoiceFailures()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        // The failing query may be the first, second or third of the poll. In the later cases the
        // order lines have already been read, and the poll must still end without an invoice.
        scriptFailure(kind, path);
        tvtest::LogCapture log;
        const auto result = invoices(m_from, m_to);
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        QVERIFY(m_invoices.isEmpty());
        const QStringList warnings = log.messages(QStringLiteral("default"));
        // Exactly one warning for the failed query, so neither silence nor a repeated message
        // passes.
        QVERIFY2(warnings.filter(logged).size() == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(warnings.filter(QStringLiteral("COMPLETE")).isEmpty());
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the moc output
// has to be included below it. Without that include its meta-object code would be left out and the
// program would not link.
TV_TEST_MAIN(TestZPolls)
#include "tst_zpolls.moc"
