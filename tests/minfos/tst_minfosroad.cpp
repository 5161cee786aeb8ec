// Minfos end to end with the real parts: the integration handler starts the
// Minfos integration (probing a fake Minfos pharmacy), a terminal on the
// websocket bus asks for a poll, the handler polls Minfos, and the scripts
// and invoices reach the register's queue routines through the SQL Server
// backend running on PostgreSQL; the terminal receives the outcome. A
// Minfos that fails half-way is switched inactive and its window polled
// again, once it answers, after a fresh probe; a window with more orders
// than one request returns is read in parts, as far as Minfos's dates let
// it be split.
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/settings/SettingsStore.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "minfos/MinfosApi.h"
#include "network/Manager.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeMinfosPharmacy.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/GlobalPoolHold.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestMain.h"

#include <QSettings>
#include <QThreadPool>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using network::DataType;
using tvtest::FakeSoapServer;
namespace minfosAction = tvtest::minfosAction;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

// Two scripts, of products 5001 and 5002 (a Schedule 8), and two orders.
tvtest::FakeMinfosPharmacy pharmacy()
{
    auto shop = tvtest::FakeMinfosPharmacy::withScripts(2, 2);
    shop.orders << tvtest::minfosOrder(u"7001"_s) << tvtest::minfosOrder(u"7002"_s);
    shop.orderLines << tvtest::minfosOrderLine(u"7001"_s, 5001) << tvtest::minfosOrderLine(u"7001"_s, 5002, u"3"_s)
                    << tvtest::minfosOrderLine(u"7002"_s, 5002);
    shop.suppliers << tvtest::minfosSupplier(u"SIG"_s);
    return shop;
}

} // namespace

class TestMinfosRoad : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    std::unique_ptr<FakeSoapServer> m_minfos;
    std::unique_ptr<tvtest::BusTerminal> m_terminal;
    std::unique_ptr<IntegrationHandler> m_handler;

    void makeHandler()
    {
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{{u"MinfosApi"_s, new MinfosApi(handler)}};
        };
        setup.connectionsCount = [] { return 0; };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
    }

    MinfosApi *minfos() const
    {
        return qobject_cast<MinfosApi *>(m_handler->integrations().value(u"minfos"_s).data());
    }

    QStringList registered(const QString &query)
    {
        QString out;
        if (!m_register.sql(query, &out))
            return {u"<query failed>"_s};
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_register.start(), qPrintable(m_register.errorString())); }

    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void init()
    {
        auto settings = tv::settings::open();
        settings->clear();
        QVERIFY(m_register.sql(u"TRUNCATE received_scripts, received_invoices, responses;"_s));
        m_minfos = std::make_unique<FakeSoapServer>();
        pharmacy().serve(*m_minfos);
        settings->setValue(u"Integration/minfosEnabled"_s, true);
        settings->setValue(u"Integration/minfosUrlString"_s, m_minfos->baseUrl());
        settings->setValue(u"Integration/minfosSoapTimeoutMillisec"_s, 5000);

        db::rdbms::backendConnectionString = m_register.connectionString();
        db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
        db::currentDb = std::make_unique<PostgresBackend>();
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        makeHandler();
        QVERIFY(minfos());
    }

    void cleanup()
    {
        m_handler.reset();
        db::currentDb.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::sendPostedEvents();
        db::currentDbStatus.reset();
        m_terminal.reset();
        network::currentManager.reset();
        m_minfos.reset();
    }

    // Start-up probed Minfos; a terminal's poll brings the scripts, with
    // their TPPs from the product cache, into the register, and the
    // outcome back to the terminal, and the mark moves.
    void scriptsReachTheRegisterAndTheTerminal()
    {
        QVERIFY(minfos()->isActive());
        QCOMPARE(tvtest::requestCount(*m_minfos, minfosAction::getScripts), 1);
        QVERIFY(m_register.sql(u"INSERT INTO responses VALUES ('MinfosID-1002', 2, 'Updated');"_s));
        const QDateTime before = m_handler->prescriptionLastUpdate();

        m_terminal->say(DataType::PollPrescriptions, u"||true"_s);

        QVERIFY(m_terminal->waitFor(DataType::PrescriptionUpdate));
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate).constFirst(),
                 uR"({"deleted":[],"modified":["MinfosID-1002"],"new":["MinfosID-1001"]})"_s);
        QCOMPARE(registered(u"SELECT args->>'IntegrationQueueSourceID' || ' ' || (args->>'MatchName') || ' ' || "
                            u"(args->>'DrugTPP') || ' ' || (args->>'IsS8') || ' ' || (args->>'DoctorLastName') "
                            u"FROM received_scripts ORDER BY args->>'IntegrationQueueSourceID';"_s),
                 (QStringList{u"MinfosID-1001 ProductCode_5001 700001 true Lopez"_s,
                              u"MinfosID-1002 ProductCode_5002 700002 false Lopez"_s}));
        QVERIFY(tvtest::waitUntil([&] { return m_handler->prescriptionLastUpdate() > before; }));
        QVERIFY(minfos()->isActive());
    }

    void invoicesReachTheRegisterAndTheTerminal()
    {
        m_terminal->say(DataType::PollInvoices, u"||true"_s);

        QVERIFY(m_terminal->waitFor(DataType::InvoiceUpdate));
        QCOMPARE(m_terminal->messages(DataType::InvoiceUpdate).constFirst(),
                 uR"({"deleted":[],"modified":[],"new":["minfos-7001","minfos-7002"]})"_s);
        QCOMPARE(registered(u"SELECT (args->>'InvoiceSourceID') || ' ' || (args->>'SupplierOrganisationName') "
                            u"FROM received_invoices ORDER BY args->>'InvoiceSourceID';"_s),
                 (QStringList{u"minfos-7001 Sigma Pharmaceuticals"_s, u"minfos-7002 Sigma Pharmaceuticals"_s}));
    }

    // A failure half-way through the poll: nothing reaches the register,
    // the integration goes inactive and the mark stays; the next poll probes
    // again and brings the same window.
    void failedPollIsRepeated()
    {
        const auto customers = pharmacy().services().value(minfosAction::getCustomers);
        m_minfos->setHandler(minfosAction::getCustomers,
                             tvtest::failingAt(1, FakeSoapServer::fault(u"s:Server"_s, u"busy"_s), customers));
        const QDateTime before = m_handler->prescriptionLastUpdate();

        m_terminal->say(DataType::PollPrescriptions, u"||true"_s);
        QVERIFY(tvtest::waitUntil([&] { return !minfos()->isActive(); }));
        QTest::qWait(100);
        QVERIFY(m_terminal->messages(DataType::PrescriptionUpdate).isEmpty());
        QCOMPARE(registered(u"SELECT count(*) FROM received_scripts;"_s), QStringList{u"0"_s});
        QCOMPARE(m_handler->prescriptionLastUpdate(), before);
        const qsizetype probes = tvtest::requestCount(*m_minfos, minfosAction::getScripts);

        m_terminal->say(DataType::PollPrescriptions, u"||true"_s);
        QVERIFY(m_terminal->waitFor(DataType::PrescriptionUpdate));
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate).constFirst(),
                 uR"({"deleted":[],"modified":[],"new":["MinfosID-1001","MinfosID-1002"]})"_s);
        QVERIFY(minfos()->isActive());
        // One probe, then the poll's own GetScripts.
        QCOMPARE(tvtest::requestCount(*m_minfos, minfosAction::getScripts), probes + 2);
    }

    // Minfos returns as many orders as the poll asks for at most: the
    // window may hold more, and the handler reads it again in parts of its
    // time. Orders spread over four days fit their parts and all reach the
    // register (those of the day two parts share twice), and the mark passes
    // the window. A thousand orders of one day cannot be told apart by a
    // shorter window (Minfos keys orders by date): the mark moves over the
    // parts before that day and stops there, the poll fails after the
    // halvings the handler makes a poll, nothing of that day is registered,
    // and Minfos stays active.
    void ordersPastTheCapAreReadInParts_data()
    {
        QTest::addColumn<bool>("overDays");
        QTest::newRow("over four days") << true;
        QTest::newRow("all of one day") << false;
    }

    void ordersPastTheCapAreReadInParts()
    {
        QFETCH(bool, overDays);
        const QDate today = QDate::currentDate();
        auto shop = pharmacy();
        shop.ordersByDate = true;
        const int orders = overDays ? 1200 : 1000;
        for (int n = 0; n < orders; ++n) {
            const QString orderNo = QString::number(8000 + n);
            shop.orders << tvtest::minfosOrder(orderNo, u"SIG"_s, today.addDays(overDays ? -1 - n % 4 : -2));
            shop.orderLines << tvtest::minfosOrderLine(orderNo, 5001);
        }
        shop.serve(*m_minfos);
        // Orders two hundred a batch: one a batch would take thousands of requests.
        tv::settings::open()->setValue(u"Integration/minfosInvoiceBatch"_s, 200);
        const QDateTime from = today.addDays(-5).startOfDay();
        const QDateTime to = today.addDays(-1).endOfDay();
        m_handler->setInvoiceLastUpdate(from);
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(m_handler->pollInvoices(from, to, true), 120s));
        const QStringList lines = log.messages(u"default"_s);
        const QStringList splits = lines.filter(u"IntegrationHandler::pollInvoices    minfos holds more in "_s);
        QVERIFY(minfos()->isActive());
        if (overDays) {
            QCOMPARE(splits.size(), 1);
            QCOMPARE(registered(u"SELECT count(DISTINCT args->>'InvoiceSourceID') FROM received_invoices;"_s),
                     QStringList{QString::number(orders)});
            QCOMPARE(m_handler->invoiceLastUpdate(), to);
        } else {
            QCOMPARE(splits.filter(u"split at "_s).size(), 16);
            QCOMPARE(lines.filter(u"IntegrationHandler::pollInvoices    FAILED: minfos holds more in "_s).size(), 1);
            QCOMPARE(registered(u"SELECT count(*) FROM received_invoices;"_s), QStringList{u"0"_s});
            const QDateTime mark = m_handler->invoiceLastUpdate();
            QVERIFY2(mark > from && mark <= today.addDays(-2).startOfDay(), qPrintable(mark.toString(Qt::ISODate)));
        }
    }

    // On a two-processor PC Qt's global pool has two threads, which an
    // analytics extraction and its compression may hold for minutes. A
    // Minfos poll through the handler still ends while both are held: its
    // records reach the register and the mark passes them, and the pool is
    // held all along.
    void aPollEndsWhileTheGlobalPoolIsHeld_data()
    {
        QTest::addColumn<bool>("scripts");
        QTest::newRow("scripts") << true;
        QTest::newRow("invoices") << false;
    }

    void aPollEndsWhileTheGlobalPoolIsHeld()
    {
        QFETCH(bool, scripts);
        QVERIFY(minfos()->isActive());
        const tvtest::GlobalPoolHold pool;
        QVERIFY(pool.held());
        const QDateTime from = scripts ? m_handler->prescriptionLastUpdate() : m_handler->invoiceLastUpdate();
        const QDateTime to = QDateTime::currentDateTime();

        // Far longer than the poll takes: one that waits for the pool does
        // not end while it is held.
        QVERIFY(tvtest::await(scripts ? m_handler->pollPrescriptions(from, to, true)
                                      : m_handler->pollInvoices(from, to, true),
                              60s));
        QCOMPARE(registered(scripts ? u"SELECT count(*) FROM received_scripts;"_s
                                    : u"SELECT count(*) FROM received_invoices;"_s),
                 QStringList{u"2"_s});
        QCOMPARE(scripts ? m_handler->prescriptionLastUpdate() : m_handler->invoiceLastUpdate(), to);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 2);
    }

    // The terminal's question is answered by the integration itself.
    void terminalAsksWhetherMinfosIsActive()
    {
        m_terminal->say(DataType::MinfosIsEnabled, QString());
        QVERIFY(m_terminal->waitFor(DataType::MinfosEnabled));
        QCOMPARE(m_terminal->messages(DataType::MinfosEnabled), QStringList{u"true"_s});
    }
};

TV_TEST_MAIN(TestMinfosRoad)
#include "tst_minfosroad.moc"
