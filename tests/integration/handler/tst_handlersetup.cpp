// The handler as the program makes it: the thirteen partner integrations
// filed under their identifiers and published to QML under their names, their
// settings loaded in identifier order, the types QML and queued signals need,
// a duplicate identifier kept out of the map, every integration answering its
// own question through the bus, and everything gone with the handler; made
// to set them up later, it loads them once, when first asked or needed.
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QMetaEnum>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTimer>

using network::DataType;

// Each test builds an IntegrationHandler on the stack and checks it from up to three sides: its
// integrations() map, the properties it puts in a QML context, and what m_terminal hears on the
// bus. The handler works with process-wide state (the stored settings, network::currentManager,
// db::currentDbStatus), so init() makes that state afresh before each test and cleanup() drops it
// after. Tests that need to watch or time the loading of settings pass a Setup whose
// makeIntegrations returns ScriptedIntegration objects, which note each load in a shared list. A
// setting a test wants in force must be stored before the handler is made.
class TestHandlerSetup : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::BusTerminal> m_terminal;

private Q_SLOTS:
    // Every handler made a cloud analytics link, which outlives it; it goes
    // while the event loop is still there for its timers.
    void cleanupTestCase()
    {
        // cleanup() leaves the link alone, so each new handler replaces the one before it and just
        // the last is left to retire here.
        PyxoraCloud::retireAnalyticsLink();
    }

    void init()
    {
        // Settings outlast the handler that read them. Without this, the frednxt switch stored by
        // integrationsAnswerThroughTheBus would still be on in the test after it.
        tv::settings::open()->clear();
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        // A failure in init() makes Qt Test skip the test function, so a terminal that cannot
        // start is reported here and not as missing replies later.
        QVERIFY(m_terminal->start());
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
    }

    // Handlers and engines are locals of the tests, so they are destroyed before this runs, even
    // when a failed QVERIFY returns early. The terminal goes before the manager it was made after.
    void cleanup()
    {
        m_terminal.reset();
        network::currentManager.reset();
        db::currentDbStatus.reset();
    }

    void thirteenIntegrationsArePublished()
    {
        // Declared before the handler so that it is destroyed after it: locals go in reverse
        // order, and the root context is still there while the handler is taken down.
        QQmlEngine engine;
        IntegrationHandler handler(&engine);
        QCOMPARE(engine.rootContext()->contextProperty(QStringLiteral("IntegrationHandler")).value<QObject *>(),
                 &handler);

        const QList<std::pair<const char *, const char *>> published{
            {"CorumClearApi", "corumclear"},     {"CorumLotsApi", "corumlots"},
            {"FredApi", "fred"},                 {"FredNxtApi", "frednxt"},
            {"FredOfficeApi", "fredoffice"},     {"MinfosApi", "minfos"},
            {"PosWorksApi", "posworks"},         {"RxOneApi", "rxone"},
            {"FredNxtOfficeApi", "fredNxtOffice"}, {"ZApi", "z"},
            {"PosWorksStandaloneApi", "posworksstandalone"}, {"CompoundDirectApi", "compounddirect"},
            {"PyxoraApi", "pyxora"}};
        QStringList identifiers;
        for (const auto &[property, identifier] : published) {
            // A property that was not set, or that holds another type, gives null here, and the
            // check after it then fails with the property's name.
            auto *integration = qobject_cast<IntegrationApi *>(
                engine.rootContext()->contextProperty(QString::fromLatin1(property)).value<QObject *>());
            QVERIFY2(integration, property);
            QCOMPARE(integration->identifier(), QString::fromLatin1(identifier));
            // The parent is what ties an integration's lifetime to the handler;
            // everythingGoesWithTheHandler depends on it.
            QCOMPARE(integration->parent(), &handler);
            // The map and the QML context must share one object. A second instance under the same
            // identifier would have settings and state of its own.
            QCOMPARE(handler.integrations().value(QString::fromLatin1(identifier)).data(), integration);
            identifiers << QString::fromLatin1(identifier);
        }
        // Walked in code-unit order: "fredNxtOffice" before "fredoffice".
        std::sort(identifiers.begin(), identifiers.end());
        // Comparing the whole key list also shows that the map holds nothing beyond the thirteen
        // published above.
        QCOMPARE(handler.integrations().keys(), identifiers);
        // The two names part after "fred", where "N" is 78 and "o" is 111, so the capital sorts
        // first. A comparison that ignored case would turn the order round.
        QVERIFY(identifiers.indexOf(QStringLiteral("fredNxtOffice")) < identifiers.indexOf(QStringLiteral("fredoffice")));
    }

    // The handler makes the process's cloud analytics link and starts it;
    // the next handler's link replaces it.
    void cloudLinkIsMadeAndStarted()
    {
        // A QPointer watches without owning: it turns null when the link is destroyed, which is
        // how the test tells a living link from a replaced one.
        QPointer<PyxoraCloud::IntegrationManager> first;
        {
            // A null engine is allowed: there is no QML context to publish to, but the rest of the
            // set-up still happens.
            IntegrationHandler handler(nullptr);
            first = PyxoraCloud::currentIntegrationManager.get();
            QVERIFY(first);
            QVERIFY(PyxoraCloud::sharedGeneral);
            QVERIFY(first->getUploadCheckTimer()->isActive());
        }
        QVERIFY2(first, "the link outlives its handler");
        IntegrationHandler second(nullptr);
        // The old link must be destroyed by the time the second constructor returns, not merely
        // dropped from the global.
        QVERIFY(!first);
        QVERIFY(PyxoraCloud::currentIntegrationManager);
    }

    void typesAreRegistered()
    {
        IntegrationHandler handler(nullptr);
        // qmlTypeId gives -1 for a type that is not registered under this module and version.
        QVERIFY(qmlTypeId("packages", 1, 0, "IntegrationHandlerType") >= 0);
        QCOMPARE(QMetaType::fromName("FileTransferStatus"), QMetaType::fromType<IntegrationHandler::FileTransferStatus>());
        // The registered name is the bare model name, yet it stands for a QList of that model, not
        // for a single one. Registering the single type under this name would break this
        // comparison.
        QCOMPARE(QMetaType::fromName("FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient"),
                 QMetaType::fromType<QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient>>());
        QCOMPARE(QMetaType::fromName("FredDispensePlusTPI_Integration_Api_V1_2_Models_Script"),
                 QMetaType::fromType<QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>>());

        const QMetaEnum status = QMetaEnum::fromType<IntegrationHandler::FileTransferStatus>();
        const QStringList names{"None", "ExtractionProcessing", "ExtractionError", "ExtractionComplete",
                                "UploadProcessing", "UploadError", "UploadComplete"};
        // Checked before the loop, which walks the expected names and so would not notice an extra
        // enumerator at the end.
        QCOMPARE(status.keyCount(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(QString::fromLatin1(status.key(i)), names[i]);
            // The values run from 0 without gaps, for example UploadProcessing at index 4 has
            // value 4. A new enumerator put in the middle would shift those after it and fail
            // here.
            QCOMPARE(status.value(i), i);
        }
    }

    void settingsLoadInIdentifierOrder()
    {
        auto order = std::make_shared<QStringList>();
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [order](IntegrationHandler *handler) {
            QList<IntegrationHandler::Published> made;
            // Given in an order that is neither sorted nor reversed, so the expected result can't
            // come about by keeping the factory's order. "Zed" comes first in it because "Z" is 90
            // and "a" is 97.
            for (const char *identifier : {"minfos", "Zed", "corumlots", "a"}) {
                auto *integration = new tvtest::ScriptedIntegration(QString::fromLatin1(identifier), handler);
                integration->loadOrder = order;
                made.append({QString::fromLatin1(identifier), integration});
            }
            return made;
        };
        // Without a fourth argument the settings are loaded inside the constructor, so the list is
        // complete on the next line.
        IntegrationHandler handler(nullptr, nullptr, setup);
        QCOMPARE(*order, (QStringList{"Zed", "a", "corumlots", "minfos"}));
    }

    // Made to set up its integrations later, the handler loads none of their
    // settings until it is asked to, or until a terminal's poll or status
    // question needs them, and then each once: a poll that came first would
    // pass by a partner its settings switch on and still move the mark past
    // that partner's records.
    void integrationsSetUpLaterLoadOnceWhenFirstNeeded_data()
    {
        // Held as int so that -1, which is used here for no message at all, can stand for a direct
        // call to setUpIntegrations().
        QTest::addColumn<int>("question");
        QTest::addColumn<QString>("message");
        QTest::newRow("asked") << -1 << QString();
        // The message joins the start of the window, its end and a flag with "|"; the window here
        // is the day up to now.
        QTest::newRow("poll request") << int(DataType::PollPrescriptions)
                                      << QStringLiteral("%1|%2|false").arg(QDateTime::currentDateTime().addDays(-1).toString(Qt::TextDate),
                                                              QDateTime::currentDateTime().toString(Qt::TextDate));
        QTest::newRow("status request") << int(DataType::IntegrationStatusRequest) << QString();
    }

    void integrationsSetUpLaterLoadOnceWhenFirstNeeded()
    {
        QFETCH(int, question);
        QFETCH(QString, message);
        auto order = std::make_shared<QStringList>();
        QPointer<tvtest::ScriptedIntegration> a, b;
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [&](IntegrationHandler *handler) {
            a = new tvtest::ScriptedIntegration(QStringLiteral("a"), handler);
            b = new tvtest::ScriptedIntegration(QStringLiteral("b"), handler);
            a->loadOrder = b->loadOrder = order;
            // b is off until its settings are loaded, so a poll or a status answer that counts it
            // in proves that the loading came first.
            b->onWhenLoaded = true;
            return QList<IntegrationHandler::Published>{{QStringLiteral("AApi"), a}, {QStringLiteral("BApi"), b}};
        };
        IntegrationHandler handler(nullptr, nullptr, setup, IntegrationHandler::IntegrationSetUp::Later);
        QVERIFY(order->isEmpty());
        QVERIFY(!b->isEnabled());

        if (question < 0) {
            handler.setUpIntegrations();
        } else {
            m_terminal->say(DataType(question), message);
            // The wait ends once a load is seen, and the comparison below then wants both, so a
            // and b have to be loaded in one go.
            QVERIFY(tvtest::waitUntil([&] { return !order->isEmpty(); }));
        }
        QCOMPARE(*order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        if (question == int(DataType::PollPrescriptions)) {
            QVERIFY(tvtest::waitUntil([&] { return b->scriptWindows.size() == 1; }));
            // a was loaded too but never switched on, so the poll passes it by.
            QVERIFY(a->scriptWindows.isEmpty());
        }
        if (question == int(DataType::IntegrationStatusRequest)) {
            QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));
            QCOMPARE(m_terminal->messages(DataType::IntegrationStatusResponse),
                     QStringList{QStringLiteral("true|Tolvane Integration is active")});
        }

        // The status row has one answer already and the others none, so the wait below asks for
        // one more than this and can't be satisfied by the earlier answer.
        const int answered = int(m_terminal->messages(DataType::IntegrationStatusResponse).size());
        handler.setUpIntegrations();
        m_terminal->say(DataType::IntegrationStatusRequest, QString());
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse, answered + 1));
        // Two loads in all, one for a and one for b: neither the second call nor the later status
        // question loaded them again.
        QCOMPARE(order->size(), 2);
    }

    // A poll asked for while the set-up waits on a partner polls nothing and
    // leaves the mark where it was: the integrations not yet set up would be
    // passed by. The next poll, after the set-up, reads the window.
    void aPollDuringTheSetUpLeavesTheMark()
    {
        QPointer<tvtest::ScriptedIntegration> a, b;
        IntegrationHandler *made = nullptr;
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [&](IntegrationHandler *handler) {
            made = handler;
            a = new tvtest::ScriptedIntegration(QStringLiteral("a"), handler);
            b = new tvtest::ScriptedIntegration(QStringLiteral("b"), handler);
            b->onWhenLoaded = true;
            return QList<IntegrationHandler::Published>{{QStringLiteral("AApi"), a}, {QStringLiteral("BApi"), b}};
        };
        IntegrationHandler handler(nullptr, nullptr, setup, IntegrationHandler::IntegrationSetUp::Later);
        const QDateTime mark = handler.prescriptionLastUpdate();
        // This runs inside the loading of a, which comes before b in identifier order, so the poll
        // arrives when b is still off.
        a->whileLoading = [&] {
            static_cast<void>(made->pollPrescriptions(mark, QDateTime::currentDateTime().addSecs(60), false));
        };
        handler.setUpIntegrations();
        QVERIFY(b->scriptWindows.isEmpty());
        QCOMPARE(handler.prescriptionLastUpdate(), mark);

        a->whileLoading = {};
        // The poll starts from the same mark as the refused one. Had that one moved the mark,
        // records between the two would not be read by b.
        static_cast<void>(handler.pollPrescriptions(mark, QDateTime::currentDateTime().addSecs(60), false));
        QVERIFY(tvtest::waitUntil([&] { return b->scriptWindows.size() == 1; }));
    }

    // The second integration under a taken identifier stays out of the map
    // (it is not loaded or polled) but keeps its QML name.
    void duplicateIdentifierIsLoggedAndLeftOut()
    {
        auto order = std::make_shared<QStringList>();
        QPointer<tvtest::ScriptedIntegration> first, second;
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [&](IntegrationHandler *handler) {
            first = new tvtest::ScriptedIntegration(QStringLiteral("fred"), handler);
            second = new tvtest::ScriptedIntegration(QStringLiteral("fred"), handler);
            first->loadOrder = second->loadOrder = order;
            return QList<IntegrationHandler::Published>{{QStringLiteral("FredApi"), first},
                                                        {QStringLiteral("FredCopyApi"), second}};
        };
        // Made before the handler, since the duplicate is logged during construction.
        tvtest::LogCapture log;
        QQmlEngine engine;
        IntegrationHandler handler(&engine, nullptr, setup);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Error setting")),
                 QStringList{QStringLiteral("Error setting: fred")});
        QCOMPARE(handler.integrations().size(), 1);
        QCOMPARE(handler.integrations().value(QStringLiteral("fred")).data(), first.data());
        QCOMPARE(engine.rootContext()->contextProperty(QStringLiteral("FredCopyApi")).value<QObject *>(), second.data());
        // One load for two objects: the second was never asked to load its settings.
        QCOMPARE(order->size(), 1);
    }

    // Loaded settings decide who is active at once; every integration
    // answers its own question, and the handler answers the status question.
    void integrationsAnswerThroughTheBus()
    {
        // Stored before the handler is made, because the constructor reads it.
        tv::settings::open()->setValue(QStringLiteral("Integration/fredNxtApiEnabled"), true);
        IntegrationHandler handler(nullptr);
        QVERIFY(handler.integrations().value(QStringLiteral("frednxt"))->isActive());

        const QList<std::pair<DataType, DataType>> questions{
            {DataType::CorumClearIsEnabled, DataType::CorumClearEnabled},
            {DataType::CorumLotsIsEnabled, DataType::CorumLotsEnabled},
            {DataType::FredIsEnabled, DataType::FredEnabled},
            {DataType::FredNxtIsEnabled, DataType::FredNxtEnabled},
            {DataType::FredOfficeIsEnabled, DataType::FredOfficeEnabled},
            {DataType::MinfosIsEnabled, DataType::MinfosEnabled},
            {DataType::PosWorksIsEnabled, DataType::PosWorksEnabled},
            {DataType::RxOneIsEnabled, DataType::RxOneEnabled},
            {DataType::ZIsEnabled, DataType::ZEnabled},
            {DataType::PosWorksStandaloneIsEnabled, DataType::PosWorksStandaloneEnabled},
            {DataType::CompoundDirectIsEnabled, DataType::CompoundDirectEnabled},
            {DataType::FredNxtOfficeIsEnabled, DataType::FredNxtOfficeEnabled}};
        for (const auto &[question, reply] : questions)
            m_terminal->say(question, QString());
        // Asked last, so its answer marks the end of the exchange and the replies to the twelve
        // questions before it can be compared as a complete list.
        m_terminal->say(DataType::IntegrationStatusRequest, QString());
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));

        QList<std::pair<DataType, QString>> expected;
        // Only frednxt was switched on, so FredNxtEnabled carries "true" and the other eleven
        // "false". With the status answer that makes thirteen messages, compared in the order the
        // questions were put.
        for (const auto &[question, reply] : questions)
            expected.append({reply, reply == DataType::FredNxtEnabled ? QStringLiteral("true") : QStringLiteral("false")});
        expected.append({DataType::IntegrationStatusResponse, QStringLiteral("true|Tolvane Integration is active")});
        QCOMPARE(m_terminal->received(), expected);
    }

    void everythingGoesWithTheHandler()
    {
        QList<QPointer<IntegrationApi>> integrations;
        {
            IntegrationHandler handler(nullptr);
            for (const QPointer<IntegrationApi> &integration : handler.integrations())
                integrations << integration;
        }
        // Guards the loop below, which would pass without checking anything if the list were
        // empty.
        QCOMPARE(integrations.size(), 13);
        for (const QPointer<IntegrationApi> &integration : std::as_const(integrations))
            QVERIFY(!integration);
        // Nobody is left on the bus to answer.
        m_terminal->say(DataType::IntegrationStatusRequest, QString());
        m_terminal->say(DataType::FredNxtIsEnabled, QString());
        // A reply that must not come gives no event to wait for, so a fixed 100 ms leaves time for
        // one to show up.
        QTest::qWait(100);
        QVERIFY(m_terminal->received().isEmpty());
    }
};

TV_TEST_MAIN(TestHandlerSetup)
#include "tst_handlersetup.moc"
