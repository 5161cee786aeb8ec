// Minfos end to end with the real parts: the integration handler starts the
// Minfos integration (probing a fake Minfos pharmacy), a terminal on the
// websocket bus asks for a poll, the handler polls Minfos, and the scripts
// and invoices reach the register's queue routines through the SQL Server
// backend running on PostgreSQL; the terminal receives the outcome. A
// Minfos that fails half-way is switched inactive and its window polled
// again, once it answers, after a fresh probe; a window with more orders
// than one request returns fails its poll and keeps the mark.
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
    // window may hold more. The poll fails without switching Minfos off,
    // nothing reaches the register and the mark stays.
    void ordersPastTheCapKeepTheMark()
    {
        auto shop = pharmacy();
        for (int orderNo = 8000; orderNo < 9000; ++orderNo)
            shop.orders << tvtest::minfosOrder(QString::number(orderNo));
        shop.serve(*m_minfos);
        const QDateTime before = m_handler->invoiceLastUpdate();
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(m_handler->pollInvoices(before, QDateTime::currentDateTime(), true), 60s));
        QVERIFY(log.messages(u"default"_s).filter(u"FAILED: Request maximum of 1000 orders reached"_s).size() == 1);
        QCOMPARE(m_handler->invoiceLastUpdate(), before);
        QVERIFY(minfos()->isActive());
        QCOMPARE(registered(u"SELECT count(*) FROM received_invoices;"_s), QStringList{u"0"_s});
        QTest::qWait(50);
        QVERIFY(m_terminal->messages(DataType::InvoiceUpdate).isEmpty());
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
