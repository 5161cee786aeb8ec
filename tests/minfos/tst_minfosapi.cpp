// The Minfos integration as the handler and the settings dialog drive it,
// against a fake Minfos pharmacy: what a first start writes and that it
// stays away from Minfos, start and the probe (a fault, a silent server
// bounded by the call time-out, a cache being built), the switches' writes,
// the invoice window moved back, separate runners and call counters for
// overlapping polls, a runner's failure asking for deactivation, the
// provider's reports switching the integration (never a disabled one on),
// the bus answer, a poll outliving its adapter, a fetch on a cache miss
// that leaves the main thread free while it waits, and a poll that ends
// while Qt's global pool is held.
#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"
#include "minfos/MinfosApi.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/SoapConnection.h"
#include "network/Manager.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeMinfosPharmacy.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/GlobalPoolHold.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/SoapXml.h"
#include "tests/support/StoredProperty.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tvtest::FakeSoapServer;
namespace minfosAction = tvtest::minfosAction;

namespace {

QString key(const char *name)
{
    return u"Integration/"_s + QLatin1StringView(name);
}

// One script of product 5001, with its people and its product.
tvtest::FakeMinfosPharmacy onePrescription()
{
    return tvtest::FakeMinfosPharmacy::withScripts(1, 1);
}

// The same pharmacy with one order of product 5001 from supplier SIG.
tvtest::FakeMinfosPharmacy oneOrder()
{
    auto pharmacy = onePrescription();
    pharmacy.orders << tvtest::minfosOrder(u"7001"_s);
    pharmacy.orderLines << tvtest::minfosOrderLine(u"7001"_s, 5001);
    pharmacy.suppliers << tvtest::minfosSupplier(u"SIG"_s);
    return pharmacy;
}

QStringList minfosLines(const tvtest::LogCapture &log)
{
    return log.messages(u"default"_s);
}

// Which alternative a poll gave (0 failed, 1 complete, 2 deactivate; -1 when
// it did not end in time), and how many records a complete one held; the
// records are deleted.
template<typename Result>
int kindOf(const std::optional<Result> &result, qsizetype *records = nullptr)
{
    if (!result)
        return -1;
    if (records)
        *records = 0;
    if (const auto *complete = std::get_if<1>(&*result)) {
        if constexpr (std::is_same_v<Result, IntegrationApi::ScriptsResult>) {
            if (records)
                *records = complete->prescriptions.size();
            qDeleteAll(complete->prescriptions);
        } else {
            if (records)
                *records = complete->invoices.size();
            qDeleteAll(complete->invoices);
        }
    }
    return int(result->index());
}

using Setup = std::function<void(FakeSoapServer &)>;

} // namespace

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)

class TestMinfosApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<MinfosApi> m_api;

    FakeSoapServer &server() { return *m_server; }

    // An enabled integration at the fake's address, started; with `account`
    // ("user:password") the address names that account.
    MinfosApi &started(const QString &account = {})
    {
        m_settings->setValue(key("minfosEnabled"), true);
        QString address = m_server->baseUrl();
        if (!account.isEmpty())
            address.replace(u"://"_s, u"://"_s + account + u'@');
        m_settings->setValue(key("minfosUrlString"), address);
        m_api = std::make_unique<MinfosApi>();
        m_api->loadSettings();
        return *m_api;
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeSoapServer>();
        m_settings = tv::settings::open();
        m_settings->clear();
        network::currentManager = std::make_unique<network::Manager>();
    }

    void cleanup()
    {
        m_api.reset();
        // Replies still on their way reach nothing.
        QTest::qWait(0);
        m_server.reset();
        m_settings.reset();
        network::currentManager.reset();
    }

    // Without the switch Minfos is never asked, whether or not an address
    // is stored, and the address stays unapplied.
    void firstStart_data()
    {
        QTest::addColumn<bool>("addressStored");
        QTest::newRow("nothing stored") << false;
        QTest::newRow("an address but no switch") << true;
    }

    void firstStart()
    {
        QFETCH(bool, addressStored);
        onePrescription().serve(server());
        if (addressStored)
            m_settings->setValue(key("minfosUrlString"), m_server->baseUrl());
        tvtest::LogCapture log;
        MinfosApi api;
        QSignalSpy urlChanged(&api, &MinfosApi::urlStringChanged);

        api.loadSettings();

        QVERIFY(m_settings->contains(key("minfosEnabled")));
        QCOMPARE(m_settings->value(key("minfosEnabled")).toBool(), false);
        QCOMPARE(m_settings->value(key("MinfosApiPrescriptionsEnabled")).toBool(), true);
        QCOMPARE(m_settings->value(key("MinfosApiInvoicesEnabled")).toBool(), true);
        QCOMPARE(m_settings->contains(key("minfosUrlString")), addressStored);
        QVERIFY(!api.isEnabled());
        QVERIFY(!api.isActive());
        QVERIFY(api.isPrescriptionsEnabled());
        QVERIFY(api.isInvoicesEnabled());
        QVERIFY(api.urlString().isEmpty());
        QCOMPARE(urlChanged.count(), 0);
        QCOMPARE(minfosLines(log), QStringList{u"MinfosApi::start    START"_s});
        QVERIFY(server().requests().isEmpty());
    }

    // The values a poll and start read when nothing is stored, and stored
    // values taking their place.
    void pollSettings_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("scriptRunner");
        QTest::addColumn<QString>("invoiceRunner");
        QTest::addColumn<int>("tableRequests");
        QTest::newRow("defaults") << false << u"Minfos::AsyncScriptRunner::AsyncScriptRunner(batchSize: 300)"_s
                                  << u"Minfos::AsyncInvoiceRunner::AsyncInvoiceRunner(pharmacyCode: 001, batchSize: 1)"_s
                                  << 0;
        QTest::newRow("stored") << true << u"Minfos::AsyncScriptRunner::AsyncScriptRunner(batchSize: 25)"_s
                                << u"Minfos::AsyncInvoiceRunner::AsyncInvoiceRunner(pharmacyCode: 007, batchSize: 4)"_s
                                << 1;
    }

    void pollSettings()
    {
        QFETCH(bool, stored);
        QFETCH(QString, scriptRunner);
        QFETCH(QString, invoiceRunner);
        QFETCH(int, tableRequests);
        onePrescription().serve(server());
        if (stored) {
            m_settings->setValue(key("minfosScriptBatch"), 25);
            m_settings->setValue(key("minfosPharmacyCode"), u"007"_s);
            m_settings->setValue(key("minfosInvoiceBatch"), 4);
            m_settings->setValue(key("MinfosPrebuildCache"), true);
        }
        tvtest::LogCapture log;
        MinfosApi &api = started();
        // Without a prebuild the cache is ready at once.
        QCOMPARE(api.isActive(), !stored);
        QVERIFY(tvtest::waitUntil([&] { return api.isActive(); }));
        // The product table is walked only for a prebuild.
        const auto requests = server().requests();
        int walks = 0;
        for (const auto &request : requests)
            if (request.soapAction == minfosAction::findRecords && tvtest::requestedTable(request) == u"PRODUCT7")
                walks = 1;
        QCOMPARE(walks, tableRequests);

        const QDateTime from(QDate(2025, 3, 1), QTime(0, 0));
        QCOMPARE(kindOf(tvtest::await(api.getScripts({from, from.addDays(1)}))), 1);
        QCOMPARE(kindOf(tvtest::await(api.getInvoices({from, from.addDays(1)}))), 1);
        QVERIFY(minfosLines(log).contains(scriptRunner));
        QVERIFY(minfosLines(log).contains(invoiceRunner));
    }

    void startWhileDisabledChangesNothing()
    {
        onePrescription().serve(server());
        MinfosApi api;
        api.loadSettings();
        QSignalSpy urlChanged(&api, &MinfosApi::urlStringChanged);
        QSignalSpy activeChanged(&api, &MinfosApi::activeChanged);

        api.start(m_server->baseUrl());

        QVERIFY(api.urlString().isEmpty());
        QVERIFY(!m_settings->contains(key("minfosUrlString")));
        QCOMPARE(urlChanged.count(), 0);
        QCOMPARE(activeChanged.count(), 0);
        QVERIFY(!api.isActive());
        QVERIFY(server().requests().isEmpty());
    }

    // While a prebuild runs, start does not probe and leaves the
    // integration inactive; tryActivate probes and still ends inactive.
    void startWhileTheCacheIsBuilt()
    {
        onePrescription().serve(server());
        // The product table never answers: the prebuild stays under way.
        server().setHandler(minfosAction::findRecords,
                            [](const FakeSoapServer::Request &) { return FakeSoapServer::silence(); });
        m_settings->setValue(key("MinfosPrebuildCache"), true);
        tvtest::LogCapture log;
        MinfosApi &api = started();
        QVERIFY(api.provider()->isBuilding());
        QVERIFY(!api.isActive());
        QCOMPARE(tvtest::requestCount(server(), minfosAction::getScripts), 1);
        QCOMPARE(minfosLines(log).filter(u"Minfos integration activated"_s).size(), 1);
        QCOMPARE(minfosLines(log).filter(u"Minfos integration deactivated"_s).size(), 1);

        api.start(m_server->baseUrl());
        QVERIFY(!api.isActive());
        QCOMPARE(tvtest::requestCount(server(), minfosAction::getScripts), 1);

        QVERIFY(!api.tryActivate());
        QVERIFY(!api.isActive());
        QCOMPARE(tvtest::requestCount(server(), minfosAction::getScripts), 2);
        QVERIFY(minfosLines(log).contains(u"MinfosApi::doTestConnection    SUCCESS"_s));
    }

    // The enabled switch writes and signals on every call; the poll
    // switches only on a change.
    void switches()
    {
        MinfosApi api;
        QSignalSpy enabledChanged(&api, &MinfosApi::enabledChanged);
        api.setEnabled(true);
        m_settings->remove(key("minfosEnabled"));
        api.setEnabled(true);
        QCOMPARE(enabledChanged.count(), 2);
        QCOMPARE(m_settings->value(key("minfosEnabled")).toBool(), true);

        tvtest::checkStoredProperty(api, "prescriptionsEnabled", key("MinfosApiPrescriptionsEnabled"), true);
        tvtest::checkStoredProperty(api, "invoicesEnabled", key("MinfosApiInvoicesEnabled"), true);

        // The address is written, handed to the provider and signalled every
        // time, without a probe.
        QSignalSpy urlChanged(&api, &MinfosApi::urlStringChanged);
        api.setUrlString(u"http://minfos-server:4434"_s);
        api.setUrlString(u"http://minfos-server:4434"_s);
        QCOMPARE(urlChanged.count(), 2);
        QCOMPARE(api.provider()->baseUrl(), u"http://minfos-server:4434"_s);
        QCOMPARE(m_settings->value(key("minfosUrlString")).toString(), u"http://minfos-server:4434"_s);
        QVERIFY(!api.isActive());

        api.setActive(true);
        api.setEnabled(false);
        QVERIFY(!api.isActive());
        QCOMPARE(m_settings->value(key("minfosEnabled")).toBool(), false);
    }

    // The probe asks for script code 0 alone; any answer carrying the
    // result succeeds, however many scripts it lists. A failure says where
    // Minfos was asked and why, for the settings dialog and in the log; an
    // account in the address is named in neither, also where the cause
    // names the address.
    void probe_data()
    {
        QTest::addColumn<FakeSoapServer::Reply>("reply");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<QString>("cause");
        const QByteArray result = "<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptsResult "
                                  "xmlns:a=\"http://schemas.datacontract.org/2004/07/"
                                  "NuPro.Midas.Services.EntityServices.Script\">%1</GetScriptsResult></GetScriptsResponse>";
        QTest::newRow("empty result") << FakeSoapServer::envelope(QByteArray(result).replace("%1", "")) << true
                                      << QString();
        QTest::newRow("a script listed")
            << FakeSoapServer::envelope(QByteArray(result).replace("%1", "<a:Script><a:Code>0</a:Code></a:Script>"))
            << true << QString();
        QTest::newRow("no result element")
            << FakeSoapServer::envelope("<GetScriptsResponse xmlns=\"http://tempuri.org/\"/>") << false
            << u"its reply held no GetScripts result"_s;
        QTest::newRow("fault") << FakeSoapServer::fault(u"s:Server"_s, u"Object reference not set"_s) << false
                               << u"Object reference not set"_s;
        QTest::newRow("HTTP 503") << FakeSoapServer::httpError(503, "busy") << false << u"Start tag expected"_s;
        QTest::newRow("HTTP 503 without a body")
            << FakeSoapServer::httpError(503) << false
            << u"Error transferring http://127.0.0.1:<port>/Script/ScriptService - server replied: "
               u"Service Unavailable"_s;
    }

    void probe()
    {
        QFETCH(FakeSoapServer::Reply, reply);
        QFETCH(bool, answered);
        QFETCH(QString, cause);
        cause.replace(u"<port>"_s, QString::number(QUrl(m_server->baseUrl()).port()));
        server().setReply(minfosAction::getScripts, reply);
        tvtest::LogCapture log;
        MinfosApi &api = started(u"pharmacy:s3cret-word"_s);

        QCOMPARE(api.isActive(), answered);
        const auto requests = server().requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().path, "/Script/ScriptService");
        QCOMPARE(tvtest::elementTexts(requests.first().body, u"int"), QStringList{u"0"_s});
        QVERIFY(tvtest::elementTexts(requests.first().body, u"ScriptNumbers").isEmpty());
        // A failure is logged with the cause the dialog shows.
        const QString outcome = answered ? u"SUCCESS"_s : u"FAILURE: "_s + api.error();
        const QStringList probeLines = minfosLines(log).filter(u"MinfosApi::doTestConnection"_s);
        QCOMPARE(probeLines, (QStringList{u"MinfosApi::doTestConnection    START"_s,
                                          u"MinfosApi::doTestConnection    "_s + outcome,
                                          u"MinfosApi::doTestConnection    COMPLETE"_s}));
        QCOMPARE(api.testConnection(), answered);
        QCOMPARE(api.tryActivate(), answered);
        if (answered) {
            QCOMPARE(api.error(), QString());
        } else {
            const QString where = u"Minfos did not answer at "_s + m_server->baseUrl() + u"/Script/ScriptService: "_s;
            QVERIFY2(api.error().startsWith(where) && api.error().contains(cause), qPrintable(api.error()));
        }
        QVERIFY2(!api.error().contains(u"s3cret"_s), qPrintable(api.error()));
        QVERIFY2(log.lines().filter(u"s3cret"_s).isEmpty(), qPrintable(log.lines().filter(u"s3cret"_s).join(u'\n')));
    }

    // A closed port fails the probe with the refusal, in the dialog and in
    // the log, and neither names the address's account; the next probe that
    // Minfos answers clears it, and the settings dialog's error row with it.
    void probeOfAClosedPort()
    {
        quint16 closed = 0;
        {
            QTcpServer taken;
            QVERIFY(taken.listen(QHostAddress::LocalHost));
            closed = taken.serverPort();
        }
        onePrescription().serve(server());
        m_settings->setValue(key("minfosEnabled"), true);
        MinfosApi api;
        api.loadSettings();
        QSignalSpy errors(&api, &MinfosApi::errorChanged);
        tvtest::LogCapture log;
        api.start(u"http://pharmacy:s3cret-word@127.0.0.1:%1"_s.arg(closed));
        QVERIFY(!api.isActive());
        QCOMPARE(errors.size(), 1);
        const QString where = u"Minfos did not answer at http://127.0.0.1:%1/Script/ScriptService: "_s.arg(closed);
        QVERIFY2(api.error().startsWith(where), qPrintable(api.error()));
        QVERIFY2(api.error().contains(u"Connection refused"_s, Qt::CaseInsensitive), qPrintable(api.error()));
        const QStringList failures = minfosLines(log).filter(u"MinfosApi::doTestConnection    FAILURE"_s);
        QCOMPARE(failures, QStringList{u"MinfosApi::doTestConnection    FAILURE: "_s + api.error()});
        QVERIFY2(log.lines().filter(u"s3cret"_s).isEmpty(), qPrintable(log.lines().join(u'\n')));

        api.start(m_server->baseUrl());
        QVERIFY(api.isActive());
        QCOMPARE(api.error(), QString());
        QCOMPARE(errors.size(), 2);
    }

    // A server that takes the probe and never answers, or answers a piece
    // at a time for far longer, fails it at the call time-out, which covers
    // the whole call however steadily it progresses; the main thread, which
    // the probe blocks, is late by no more than that.
    void silentProbe_data()
    {
        QTest::addColumn<bool>("trickled");
        QTest::newRow("silent") << false;
        QTest::newRow("trickled") << true;
    }

    void silentProbe()
    {
        QFETCH(bool, trickled);
        // The call's time-out runs from its start, the connection included;
        // it leaves a loaded machine room to have the request reach the
        // server, and the trickle lasts well past it.
        constexpr int timeout = 2000;
        m_settings->setValue(QLatin1StringView(Minfos::soapkeys::timeout), timeout);
        server().setReply(minfosAction::getScripts,
                          trickled ? FakeSoapServer::trickled(FakeSoapServer::envelope("<GetScriptsResponse/>"), 100, 50ms)
                                   : FakeSoapServer::silence());
        m_settings->setValue(key("minfosEnabled"), true);
        m_settings->setValue(key("minfosUrlString"), m_server->baseUrl());
        MinfosApi api;
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 worstLate = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10ms);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            worstLate = std::max(worstLate, clock.elapsed() - last - 10);
            last = clock.elapsed();
        });
        clock.start();
        heartbeat.start();
        QTest::qWait(30);

        QElapsedTimer took;
        took.start();
        api.loadSettings();
        const qint64 elapsed = took.elapsed();
        QTest::qWait(30);

        QVERIFY(!api.isActive());
        // The dialog is told it timed out, and where.
        QVERIFY2(api.error().startsWith(u"Minfos did not answer at "_s + m_server->baseUrl())
                     && api.error().contains(u"timed out"_s),
                 qPrintable(api.error()));
        QCOMPARE(tvtest::requestCount(server(), minfosAction::getScripts), 1);
        // The time-out's timer is a coarse one, which may fire up to 5 % early.
        QVERIFY2(elapsed >= timeout * 95 / 100 - 10, qPrintable(QString::number(elapsed)));
        // The time-out plus scheduling slack on a loaded machine; KDSoap's
        // own would be half an hour.
        QVERIFY2(worstLate < timeout + 5000, qPrintable(QString::number(worstLate)));
    }

    // A window ending today reaches the runner three days earlier, and the
    // runner moves it as far again; one ending earlier goes as it came.
    void invoiceWindow_data()
    {
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QDateTime>("runnerFrom");
        QTest::addColumn<QString>("orderKeyFrom");
        const QDateTime now = QDateTime::currentDateTime();
        QTest::newRow("ends now") << now << QDateTime(QDate(2025, 2, 26), QTime(0, 0)) << u"2025-02-23"_s;
        QTest::newRow("ends yesterday") << now.addDays(-1) << QDateTime(QDate(2025, 3, 1), QTime(0, 0))
                                        << u"2025-03-01"_s;
    }

    void invoiceWindow()
    {
        QFETCH(QDateTime, to);
        QFETCH(QDateTime, runnerFrom);
        QFETCH(QString, orderKeyFrom);
        oneOrder().serve(server());
        MinfosApi &api = started();
        tvtest::LogCapture log;
        const QDateTime from(QDate(2025, 3, 1), QTime(0, 0));

        qsizetype invoices = -1;
        QCOMPARE(kindOf(tvtest::await(api.getInvoices({from, to})), &invoices), 1);

        QCOMPARE(invoices, 1);
        QVERIFY(minfosLines(log).contains(
            u"MinfosApi::getInvoices(%1, %2) callId 0    START"_s.arg(from.toString(), to.toString())));
        QVERIFY(minfosLines(log).contains(
            u"Minfos::AsyncInvoiceRunner::getInvoices(%1, %2, callId 0)    START"_s.arg(runnerFrom.toString(),
                                                                                         to.toString())));
        QList<FakeSoapServer::Request> orderRequests;
        for (const auto &request : server().requests())
            if (request.soapAction == minfosAction::findRecords && tvtest::requestedTable(request) == u"PORDER")
                orderRequests << request;
        QCOMPARE(orderRequests.size(), 1);
        // Pharmacy, order type and date of the begin key, then of the end key.
        QCOMPARE(tvtest::requestedKeyValues(orderRequests.first()).value(2), orderKeyFrom);
    }

    void invalidInvoiceWindow()
    {
        oneOrder().serve(server());
        MinfosApi &api = started();
        server().clearRequests();
        tvtest::LogCapture log;
        const QDateTime to = QDateTime::currentDateTime();

        QCOMPARE(kindOf(tvtest::await(api.getInvoices({QDateTime(), to}))), 0);

        const QString prefix = u"MinfosApi::getInvoices(, %1) callId 0    "_s.arg(to.toString());
        QCOMPARE(minfosLines(log), (QStringList{prefix + u"START"_s, prefix + u"FAILED: Invalid fromDate"_s,
                                                prefix + u"COMPLETE"_s}));
        QVERIFY(server().requests().isEmpty());
        QVERIFY(api.isActive());
    }

    // Overlapping polls: each its own runner and callId, the two kinds
    // counting apart.
    void overlappingPolls()
    {
        oneOrder().serve(server());
        MinfosApi &api = started();
        server().clearRequests();
        tvtest::LogCapture log;
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));
        const QDateTime to(QDate(2025, 3, 2), QTime(8, 0));

        auto first = api.getScripts({from, to});
        auto second = api.getScripts({from, to});
        auto invoices = api.getInvoices({from, to});
        qsizetype records[3] = {};
        QCOMPARE(kindOf(tvtest::await(std::move(first)), &records[0]), 1);
        QCOMPARE(kindOf(tvtest::await(std::move(second)), &records[1]), 1);
        QCOMPARE(kindOf(tvtest::await(std::move(invoices)), &records[2]), 1);

        QCOMPARE(records[0], 1);
        QCOMPARE(records[1], 1);
        QCOMPARE(records[2], 1);
        const QStringList lines = minfosLines(log);
        for (const int callId : {0, 1}) {
            const QString prefix = u"MinfosApi::getScripts(%1, %2) callId %3    "_s.arg(from.toString(), to.toString())
                                       .arg(callId);
            QVERIFY2(lines.contains(prefix + u"START"_s), qPrintable(prefix));
            QVERIFY2(lines.contains(prefix + u"COMPLETE"_s), qPrintable(prefix));
            QVERIFY(lines.contains(u"Minfos::AsyncScriptRunner::getScripts(%1, %2, callId %3)    START"_s
                                       .arg(from.toString(), to.toString())
                                       .arg(callId)));
        }
        QCOMPARE(lines.filter(u"Minfos::AsyncScriptRunner::AsyncScriptRunner("_s).size(), 2);
        QVERIFY(lines.contains(u"MinfosApi::getInvoices(%1, %2) callId 0    COMPLETE"_s.arg(from.toString(), to.toString())));
        QCOMPARE(lines.filter(u"MinfosApi::getInvoices("_s).filter(u"callId 1"_s).size(), 0);
        // Both runners searched the window themselves.
        QCOMPARE(tvtest::requestCount(server(), minfosAction::searchScripts), 2);
    }

    // How a runner's outcome becomes the poll's result, and what it does to
    // the active flag: a failed call of the runner's own leaves that to the
    // handler; a failure the provider reports deactivates at once.
    void runnerOutcome_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qsizetype>("records");
        QTest::addColumn<bool>("activeAfter");
        QTest::newRow("records") << Setup([](FakeSoapServer &) {}) << 1 << qsizetype(1) << true;
        QTest::newRow("nothing dispensed") << Setup([](FakeSoapServer &server) {
            server.setHandler(minfosAction::searchScripts,
                              [](const FakeSoapServer::Request &) { return tvtest::scriptCodesReply({}); });
        }) << 1 << qsizetype(0) << true;
        // Minfos answered; the script it left out is the poll's to wait for.
        QTest::newRow("a script never returned") << Setup([](FakeSoapServer &server) {
            server.setHandler(minfosAction::getScripts, tvtest::scriptCatalogue({}));
        }) << 1 << qsizetype(0) << true;
        QTest::newRow("search fault") << Setup([](FakeSoapServer &server) {
            server.setHandler(minfosAction::searchScripts, [](const FakeSoapServer::Request &) {
                return FakeSoapServer::fault(u"s:Server"_s, u"down"_s);
            });
        }) << 2 << qsizetype(0) << true;
        QTest::newRow("customers unreachable") << Setup([](FakeSoapServer &server) {
            server.setHandler(minfosAction::getCustomers,
                              [](const FakeSoapServer::Request &) { return FakeSoapServer::httpError(502); });
        }) << 2 << qsizetype(0) << true;
        QTest::newRow("product batch fault") << Setup([](FakeSoapServer &server) {
            server.setHandler(minfosAction::getProductsByMnpns, [](const FakeSoapServer::Request &) {
                return FakeSoapServer::fault(u"s:Server"_s, u"down"_s);
            });
        }) << 2 << qsizetype(0) << false;
    }

    void runnerOutcome()
    {
        QFETCH(Setup, setup);
        QFETCH(int, kind);
        QFETCH(qsizetype, records);
        QFETCH(bool, activeAfter);
        onePrescription().serve(server());
        MinfosApi &api = started();
        QVERIFY(api.isActive());
        setup(server());
        tvtest::LogCapture log;
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));

        qsizetype found = -1;
        QCOMPARE(kindOf(tvtest::await(api.getScripts({from, from.addDays(1)})), &found), kind);

        QCOMPARE(found, records);
        QCOMPARE(api.isActive(), activeAfter);
        QVERIFY(minfosLines(log).contains(
            u"MinfosApi::getScripts(%1, %2) callId 0    COMPLETE"_s.arg(from.toString(), from.addDays(1).toString())));
    }

    void invoiceRunnerFailure()
    {
        oneOrder().serve(server());
        MinfosApi &api = started();
        server().setHandler(minfosAction::findRecords, [](const FakeSoapServer::Request &) {
            return FakeSoapServer::fault(u"s:Server"_s, u"down"_s);
        });
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));
        QCOMPARE(kindOf(tvtest::await(api.getInvoices({from, from.addDays(1)}))), 2);
    }

    // A prebuild keeps the integration inactive until the cache is full;
    // one that fails leaves it inactive.
    void prebuild_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("cache filled") << false;
        QTest::newRow("product fetch fails") << true;
    }

    void prebuild()
    {
        QFETCH(bool, fails);
        auto pharmacy = onePrescription();
        pharmacy.products << tvtest::FakeProduct{.code = 5002, .mnpn = 90002, .name = u"Other"_s};
        pharmacy.serve(server());
        if (fails)
            server().setHandler(minfosAction::getProducts, [](const FakeSoapServer::Request &) {
                return FakeSoapServer::fault(u"s:Server"_s, u"down"_s);
            });
        m_settings->setValue(key("MinfosPrebuildCache"), true);
        MinfosApi &api = started();
        QVERIFY(!api.isActive());

        if (!fails) {
            QVERIFY(tvtest::waitUntil([&] { return api.isActive(); }));
            QCOMPARE(api.provider()->productStorage()->size(), 2);
            return;
        }
        QVERIFY(tvtest::waitUntil([&] { return tvtest::requestCount(server(), minfosAction::getProducts) == 1; }));
        QVERIFY(tvtest::waitUntil([&] { return !api.provider()->isBuilding(); }));
        QTest::qWait(50);
        QVERIFY(!api.isActive());
        // A probe can activate it again.
        QVERIFY(api.tryActivate());
    }

    // The end of a product batch chain switches the integration on, but
    // only while it is enabled.
    void productCacheDone_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }

    void productCacheDone()
    {
        QFETCH(bool, enabled);
        server().setReply(minfosAction::getScripts, FakeSoapServer::fault(u"s:Server"_s, u"down"_s));
        MinfosApi &api = started();
        QVERIFY(!api.isActive());
        api.setEnabled(enabled);

        api.provider()->createProdNoToProductHash({});

        QCOMPARE(api.isActive(), enabled);
    }

    // A disabled integration stays inactive through a whole prebuild.
    void disabledDuringPrebuild()
    {
        onePrescription().serve(server());
        auto gate = std::make_shared<QSemaphore>();
        const auto products = onePrescription().services().value(minfosAction::getProducts);
        server().setHandler(minfosAction::getProducts, [gate, products](const FakeSoapServer::Request &request) {
            gate->tryAcquire(1, 10000);
            return products(request);
        });
        m_settings->setValue(key("MinfosPrebuildCache"), true);
        MinfosApi &api = started();
        QVERIFY(tvtest::waitUntil([&] { return tvtest::requestCount(server(), minfosAction::getProducts) == 1; }));
        QSignalSpy activeChanged(&api, &MinfosApi::activeChanged);

        api.setEnabled(false);
        gate->release();

        QVERIFY(tvtest::waitUntil([&] { return !api.provider()->isBuilding(); }));
        QCOMPARE(api.provider()->productStorage()->size(), 1);
        QVERIFY(!api.isActive());
        QCOMPARE(activeChanged.count(), 1); // from setEnabled(false) alone
    }

    // Enabled but inactive answers "false"; activation is logged once.
    void busAnswer()
    {
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        server().setReply(minfosAction::getScripts, FakeSoapServer::fault(u"s:Server"_s, u"down"_s));
        MinfosApi &api = started();
        QVERIFY(api.isEnabled());
        QVERIFY(!api.isActive());
        terminal.say(network::DataType::MinfosIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::MinfosEnabled));
        QCOMPARE(terminal.messages(network::DataType::MinfosEnabled), QStringList{u"false"_s});

        tvtest::LogCapture log;
        onePrescription().serve(server());
        QVERIFY(api.tryActivate());
        QVERIFY(api.tryActivate());
        QCOMPARE(minfosLines(log).filter(u"Minfos integration"_s), QStringList{u"Minfos integration activated"_s});
        terminal.say(network::DataType::MinfosIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::MinfosEnabled, 2));
        QCOMPARE(terminal.messages(network::DataType::MinfosEnabled), (QStringList{u"false"_s, u"true"_s}));
    }

    // An adapter deleted while its poll waits: the runner still ends
    // through the provider the poll holds, and its records are discarded.
    void adapterGoneWhilePolling()
    {
        auto pharmacy = onePrescription();
        pharmacy.serve(server());
        auto gate = std::make_shared<QSemaphore>();
        auto reached = std::make_shared<QSemaphore>();
        const auto customers = pharmacy.services().value(minfosAction::getCustomers);
        server().setHandler(minfosAction::getCustomers, [gate, reached, customers](const FakeSoapServer::Request &request) {
            reached->release();
            gate->tryAcquire(1, 10000);
            return customers(request);
        });
        MinfosApi &api = started();
        tvtest::LogCapture log;
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));
        auto poll = api.getScripts({from, from.addDays(1)});
        QVERIFY(tvtest::waitUntil([&] { return reached->available() > 0; }));

        m_api.reset();
        gate->release();

        QCOMPARE(kindOf(tvtest::await(std::move(poll))), 0);
        // The runner went all the way, through the provider the poll held.
        QVERIFY(minfosLines(log).contains(u"Minfos::AsyncScriptRunner::getScripts(%1, %2, callId 0)    COMPLETE"_s.arg(
            from.toString(), from.addDays(1).toString())));
        QCOMPARE(minfosLines(log).filter(u"sp.createProdNoToProductHashFromMnpn() completed successfully"_s).size(), 1);
        QVERIFY(minfosLines(log).filter(u"MinfosApi::getScripts("_s).filter(u"COMPLETE"_s).isEmpty());
    }

    // On a two-processor PC Qt's global pool has two threads, which an
    // analytics extraction and its compression may hold for minutes: a poll
    // still ends while both are held, and they are held all along.
    void aPollEndsWhileTheGlobalPoolIsHeld_data()
    {
        QTest::addColumn<bool>("scripts");
        QTest::newRow("scripts") << true;
        QTest::newRow("invoices") << false;
    }

    void aPollEndsWhileTheGlobalPoolIsHeld()
    {
        QFETCH(bool, scripts);
        oneOrder().serve(server());
        MinfosApi &api = started();
        QVERIFY(api.isActive());
        const tvtest::GlobalPoolHold pool;
        QVERIFY(pool.held());
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));

        qsizetype records = -1;
        // Far longer than the poll takes: one that waits for the pool never
        // ends while it is held.
        const int kind = scripts ? kindOf(tvtest::await(api.getScripts({from, from.addDays(1)}), 60s), &records)
                                 : kindOf(tvtest::await(api.getInvoices({from, from.addDays(1)}), 60s), &records);
        QCOMPARE(kind, 1);
        QCOMPARE(records, 1);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 2);
    }

    // A look-up that misses the cache waits for Minfos away from the main
    // thread. Minfos answers that fetch only once the main thread has run
    // while the fetch waits: a fetch that held the main thread would get a
    // fault instead, and the poll would fail.
    void fetchOnMissLeavesTheMainThreadFree_data()
    {
        QTest::addColumn<bool>("scripts");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QString>("table"); // of a LegacyFindRecords request
        QTest::newRow("script poll, its product") << true << minfosAction::getProducts << QString();
        QTest::newRow("invoice poll, its supplier") << false << minfosAction::findRecords << u"SUPPLIER"_s;
    }

    void fetchOnMissLeavesTheMainThreadFree()
    {
        QFETCH(bool, scripts);
        QFETCH(QByteArray, action);
        QFETCH(QString, table);
        const auto pharmacy = oneOrder();
        pharmacy.serve(server());
        MinfosApi &api = started();
        QVERIFY(api.isActive());
        auto waiting = std::make_shared<QSemaphore>();
        auto answer = std::make_shared<QSemaphore>();
        const auto service = pharmacy.services().value(action);
        server().setHandler(action, [=](const FakeSoapServer::Request &request) {
            if (!table.isEmpty() && tvtest::elementTexts(request.body, u"Table").value(0) != table)
                return service(request);
            waiting->release();
            if (!answer->tryAcquire(1, 20000))
                return FakeSoapServer::fault(u"s:Server"_s, u"the main thread stood still"_s);
            return service(request);
        });
        QTimer opener;
        opener.setInterval(1ms);
        connect(&opener, &QTimer::timeout, this, [&] {
            if (waiting->tryAcquire())
                answer->release();
        });
        opener.start();
        const QDateTime from(QDate(2025, 3, 1), QTime(8, 0));

        qsizetype records = 0;
        if (scripts) {
            const auto result = tvtest::await(api.getScripts({from, from.addDays(1)}), 60s);
            QVERIFY(result);
            const auto *complete = std::get_if<1>(&*result);
            QVERIFY(complete);
            records = complete->prescriptions.size();
            const QString tpp = records ? complete->prescriptions.first()->drugTPP() : QString();
            qDeleteAll(complete->prescriptions);
            QCOMPARE(tpp, u"700001"_s);
        } else {
            const auto result = tvtest::await(api.getInvoices({from, from.addDays(1)}), 60s);
            QVERIFY(result);
            const auto *complete = std::get_if<1>(&*result);
            QVERIFY(complete);
            records = complete->invoices.size();
            const QString supplier = records ? complete->invoices.first()->supplierOrganisationName() : QString();
            qDeleteAll(complete->invoices);
            QCOMPARE(supplier, u"Sigma Pharmaceuticals"_s);
        }
        QCOMPARE(records, 1);
        QVERIFY(api.isActive());
    }
};

TV_TEST_MAIN(TestMinfosApi)
#include "tst_minfosapi.moc"
