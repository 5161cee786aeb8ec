// The handler on the LAN bus as the program runs it, with terminals that link
// in over TCP: the poll timers run at the long idle periods while no terminal
// is linked and switch to the configured delays the moment one is (and back
// when the last one goes), and a terminal's poll request comes back to it as
// the outcome in the LAN stream.
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "network/tcpsocket/Manager.h"
#include "tests/integration/handler/ScriptedDb.h"
#include "tests/support/Await.h"
#include "tests/support/FakeTerminal.h"
#include "tests/support/Records.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

using namespace std::chrono_literals;
using tvtest::FakeTerminal;
using tvtest::ScriptedIntegration;

namespace {

using Periods = std::pair<int, int>;

// Nothing of the transport's own clock gets in the way.
network::tcpsocket::Timing quietTiming()
{
    network::tcpsocket::Timing timing;
    timing.announceInterval = 1h;
    timing.pingInterval = 1h;
    timing.pongTimeout = 1h;
    timing.transferTimeout = 1h;
    return timing;
}

} // namespace

class TestHandlerLan : public QObject
{
    Q_OBJECT

    std::unique_ptr<IntegrationHandler> m_handler;

    Periods periods() const
    {
        return {m_handler->findChild<QTimer *>(QStringLiteral("prescriptionTimer"))->interval(),
                m_handler->findChild<QTimer *>(QStringLiteral("invoiceTimer"))->interval()};
    }

    // A terminal links in and greets; returns its link.
    int linkIn(FakeTerminal &terminal, const QString &name)
    {
        const int link = terminal.connectTo(QHostAddress(QHostAddress::LocalHost),
                                            network::currentManager->lanTransport()->serverPort());
        terminal.write(link, FakeTerminal::streamStart() + FakeTerminal::greeting(name));
        return link;
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration")); }

    void init()
    {
        tv::settings::open()->clear();
        network::currentManager = std::make_unique<network::Manager>();
        network::currentManager->setLanTiming(quietTiming());
        network::currentManager->start(1, QUrl(), QString());
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        db::currentDb = std::make_unique<ScriptedDb>();
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{
                {QStringLiteral("AlphaApi"), new ScriptedIntegration(QStringLiteral("alpha"), handler)}};
        };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
    }

    void cleanup()
    {
        m_handler.reset();
        network::currentManager.reset();
        db::currentDb.reset();
        db::currentDbStatus.reset();
    }

    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void timersFollowTheLinkedTerminals()
    {
        m_handler->setPrescriptionPollDelayMillisec(90000);
        m_handler->setInvoicePollDelayMillisec(600000);
        const Periods idle{3600000, 3660000};
        const Periods busy{90000, 600000};
        // Setting a delay restarts its timer with it; the terminals are asked
        // again only when their number changes.
        network::currentManager->stop();
        network::currentManager->start(1, QUrl(), QString());
        QVERIFY(tvtest::waitUntil([&] { return periods() == idle; }));

        FakeTerminal first, second;
        const int firstLink = linkIn(first, QStringLiteral("T: counter"));
        QVERIFY(tvtest::waitUntil([&] { return periods() == busy; }));
        linkIn(second, QStringLiteral("T: dispensary"));
        QVERIFY(tvtest::waitUntil([] { return network::currentManager->connectionsCount() == 2; }));
        QCOMPARE(periods(), busy);

        first.close(firstLink);
        QVERIFY(tvtest::waitUntil([] { return network::currentManager->connectionsCount() == 1; }));
        QCOMPARE(periods(), busy);
        second.close(0);
        QVERIFY(tvtest::waitUntil([&] { return periods() == idle; }));
        QCOMPARE(network::currentManager->connectionsCount(), 0);
    }

    void pollRequestAndOutcomeTravelTheLan()
    {
        auto *alpha = qobject_cast<ScriptedIntegration *>(m_handler->integrations().value(QStringLiteral("alpha")).data());
        alpha->switchOn();
        alpha->scriptAnswers.enqueue([] {
            return IntegrationApi::ScriptsResult{tip::ScriptsCompleteResult{{tvtest::makeScript(QStringLiteral("lan-1"))}}};
        });
        FakeTerminal terminal;
        const int link = linkIn(terminal, QStringLiteral("T: counter"));
        QVERIFY(tvtest::waitUntil([] { return network::currentManager->connectionsCount() == 1; }));

        terminal.write(link, FakeTerminal::message(14, QStringLiteral("||false")));
        const QByteArray outcome =
            FakeTerminal::message(37, QStringLiteral(R"({"deleted":[],"modified":[],"new":["lan-1"]})"));
        QVERIFY(tvtest::waitUntil([&] { return terminal.received(link).contains(outcome); }));
        QCOMPARE(alpha->scriptWindows.size(), 1);
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestHandlerLan)
#include "tst_handlerlan.moc"
