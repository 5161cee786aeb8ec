// The handler's polling over scripted integrations and a scripted backend:
// who is polled and in what order, what reaches the backend (a long window
// in batches) and the terminals, when the last-update mark moves (and that
// it never skips scripts nobody fetched, nor a batch that failed), the poll
// timers and their periods, one poll of a kind at a time whoever asks, the
// terminals' poll requests and status question, and that no record
// outlives its hand-off.
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "tests/integration/handler/ScriptedDb.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Records.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

using namespace std::chrono_literals;
using network::DataType;
using tvtest::ScriptedIntegration;

namespace {

using Periods = std::pair<int, int>;

const QString scriptsMark = QStringLiteral("Integration/prescriptionLastUpdate");
const QString invoicesMark = QStringLiteral("Integration/invoiceLastUpdate");

QVariant stored(const QString &key)
{
    return tv::settings::open()->value(key);
}

void store(const QString &key, const QVariant &value)
{
    tv::settings::open()->setValue(key, value);
}

// The handler's mark of the kind the key names, as the polls see it.
QDateTime markOf(const IntegrationHandler &handler, const QString &key)
{
    return key == scriptsMark ? handler.prescriptionLastUpdate() : handler.invoiceLastUpdate();
}

void setMark(IntegrationHandler &handler, const QString &key, const QDateTime &mark)
{
    if (key == scriptsMark)
        handler.setPrescriptionLastUpdate(mark);
    else
        handler.setInvoiceLastUpdate(mark);
}

IntegrationApi::ScriptsResult scripts(const QStringList &sources, const QDateTime &dispensed = {})
{
    tip::ScriptsCompleteResult complete;
    for (const QString &source : sources)
        complete.prescriptions.append(dispensed.isValid() ? tvtest::makeScript(source, dispensed)
                                                          : tvtest::makeScript(source));
    return complete;
}

IntegrationApi::InvoicesResult invoices(const QStringList &sources)
{
    tip::InvoicesCompleteResult complete;
    for (const QString &source : sources)
        complete.invoices.append(tvtest::makeInvoice(source));
    return complete;
}

QString outcome(const QStringList &news, const QStringList &modified, const QStringList &deleted)
{
    const auto array = [](const QStringList &list) {
        QStringList quoted;
        for (const QString &item : list)
            quoted << u'"' + item + u'"';
        return u'[' + quoted.join(u',') + u']';
    };
    return QStringLiteral(R"({"deleted":%1,"modified":%2,"new":%3})")
        .arg(array(deleted), array(modified), array(news));
}

} // namespace

class TestHandlerPolling : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::BusTerminal> m_terminal;
    ScriptedDb *m_db = nullptr;
    int m_terminals = 0;

    // A handler over scripted integrations with these identifiers, counting
    // m_terminals as its LAN terminals.
    std::unique_ptr<IntegrationHandler> makeHandler(const QStringList &identifiers,
                                                    IntegrationHandler::Setup setup = {})
    {
        setup.makeIntegrations = [identifiers](IntegrationHandler *handler) {
            QList<IntegrationHandler::Published> made;
            for (const QString &identifier : identifiers)
                made.append({identifier + QStringLiteral("Api"), new ScriptedIntegration(identifier, handler)});
            return made;
        };
        setup.connectionsCount = [this] { return m_terminals; };
        return std::make_unique<IntegrationHandler>(nullptr, nullptr, std::move(setup));
    }

    // A handler over "alpha", switched on, that waits `bound` ms for a record
    // a partner names and does not return.
    std::unique_ptr<IntegrationHandler> alphaWaitingAtMost(int bound)
    {
        store(QStringLiteral("Integration/missingItemBoundMillisec"), bound);
        auto handler = makeHandler({QStringLiteral("alpha")});
        integration(*handler, QStringLiteral("alpha"))->switchOn();
        return handler;
    }

    // A handler over "alpha" and "beta", both switched on.
    struct AlphaAndBeta {
        std::unique_ptr<IntegrationHandler> handler;
        ScriptedIntegration *alpha = nullptr;
        ScriptedIntegration *beta = nullptr;
    };

    AlphaAndBeta alphaAndBeta()
    {
        auto handler = makeHandler({QStringLiteral("alpha"), QStringLiteral("beta")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        ScriptedIntegration *beta = integration(*handler, QStringLiteral("beta"));
        alpha->switchOn();
        beta->switchOn();
        return {std::move(handler), alpha, beta};
    }

    static ScriptedIntegration *integration(const IntegrationHandler &handler, const QString &identifier)
    {
        return qobject_cast<ScriptedIntegration *>(handler.integrations().value(identifier).data());
    }

    static QTimer *timer(const IntegrationHandler &handler, const char *name)
    {
        return handler.findChild<QTimer *>(QString::fromLatin1(name));
    }

    static Periods periods(const IntegrationHandler &handler)
    {
        return {timer(handler, "prescriptionTimer")->interval(), timer(handler, "invoiceTimer")->interval()};
    }

    void terminalsChange(int count)
    {
        m_terminals = count;
        Q_EMIT network::currentManager->connectionsCountChanged();
    }

    // The register fails every hand-off of scripts for as long as `fails`
    // holds, and takes them once it no longer does.
    static auto failingWhile(const bool &fails)
    {
        return [&fails](const QStringList &sources) {
            if (fails)
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            return ScriptedDb::queued(sources);
        };
    }

    // A partner that fails every script read for as long as `fails` holds,
    // and finds nothing once it no longer does.
    static auto failingReadsWhile(const bool &fails)
    {
        return [&fails](const ScriptedIntegration::Window &) {
            return fails ? IntegrationApi::ScriptsResult{} : tip::ScriptsCompleteResult{};
        };
    }

    // A script poll from the handler's mark to now, awaited: its end, or
    // invalid when it did not end in time.
    static QDateTime pollToNow(IntegrationHandler &handler)
    {
        const QDateTime end = QDateTime::currentDateTime();
        return tvtest::await(handler.pollPrescriptions(handler.prescriptionLastUpdate(), end, false)).has_value()
                   ? end
                   : QDateTime();
    }

private Q_SLOTS:
    // Every handler made a cloud analytics link, which outlives it; it goes
    // while the event loop is still there for its timers.
    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void init()
    {
        tv::settings::open()->clear();
        m_terminals = 0;
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        auto db = std::make_unique<ScriptedDb>();
        m_db = db.get();
        db::currentDb = std::move(db);
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
    }

    void cleanup()
    {
        m_terminal.reset();
        network::currentManager.reset();
        db::currentDb.reset();
        m_db = nullptr;
        db::currentDbStatus.reset();
    }

    void pollSettingsAtStart_data()
    {
        QTest::addColumn<QVariant>("storedScripts");
        QTest::addColumn<QVariant>("storedInvoices");
        QTest::addColumn<int>("scriptDelay");
        QTest::addColumn<int>("invoiceDelay");
        QTest::newRow("absent: defaults written") << QVariant() << QVariant() << 120000 << 900000;
        QTest::newRow("below the least: raised") << QVariant(30000) << QVariant(59999) << 60000 << 60000;
        QTest::newRow("kept") << QVariant(60000) << QVariant(1800000) << 60000 << 1800000;
    }

    void pollSettingsAtStart()
    {
        QFETCH(QVariant, storedScripts);
        QFETCH(QVariant, storedInvoices);
        QFETCH(int, scriptDelay);
        QFETCH(int, invoiceDelay);
        if (storedScripts.isValid())
            store(QStringLiteral("Integration/prescriptionPollDelayMillisec"), storedScripts);
        if (storedInvoices.isValid())
            store(QStringLiteral("Integration/invoicePollDelayMillisec"), storedInvoices);
        store(QStringLiteral("Integration/epochDate"), QDateTime(QDate(2024, 3, 1), QTime(9, 0)));
        store(QStringLiteral("Integration/invoiceBufferMillisec"), 5000);
        const QDateTime before = QDateTime::currentDateTime();

        m_terminals = 1;
        const auto handler = makeHandler({});
        QCOMPARE(handler->prescriptionPollDelayMillisec(), scriptDelay);
        QCOMPARE(handler->invoicePollDelayMillisec(), invoiceDelay);
        QCOMPARE(stored(QStringLiteral("Integration/prescriptionPollDelayMillisec")).toInt(), scriptDelay);
        QCOMPARE(stored(QStringLiteral("Integration/invoicePollDelayMillisec")).toInt(), invoiceDelay);
        QCOMPARE(periods(*handler), Periods(scriptDelay, invoiceDelay));
        // Absent marks start at the time of the first start, and are written.
        QVERIFY(markOf(*handler, scriptsMark) >= before);
        QVERIFY(markOf(*handler, invoicesMark) >= before);
        QVERIFY(tvtest::waitUntil([&] {
            return stored(scriptsMark).toDateTime() == markOf(*handler, scriptsMark)
                   && stored(invoicesMark).toDateTime() == markOf(*handler, invoicesMark);
        }));
        QCOMPARE(handler->epochDate(), QDateTime(QDate(2024, 3, 1), QTime(9, 0)));
        QCOMPARE(handler->prescriptionBufferMillisec(), 0);
        QCOMPARE(handler->invoiceBufferMillisec(), 5000);
    }

    void storedMarksAreKept()
    {
        const QDateTime mark(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
        store(scriptsMark, mark);
        const auto handler = makeHandler({});
        QCOMPARE(handler->prescriptionLastUpdate(), mark);
        QVERIFY(handler->invoiceLastUpdate().isValid());
    }

    // The marks the polls move reach the settings, in order, the last one
    // at the latest when the handler goes.
    void marksReachTheSettings()
    {
        auto handler = makeHandler({QStringLiteral("alpha")});
        integration(*handler, QStringLiteral("alpha"))->switchOn();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        handler->setPrescriptionLastUpdate(mark);
        QDateTime to = mark.addSecs(60);
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, to, false)));
        QCOMPARE(handler->prescriptionLastUpdate(), to);
        QVERIFY(tvtest::waitUntil([&] { return stored(scriptsMark).toDateTime() == to; }));
        for (int poll = 0; poll < 20; ++poll) {
            const QDateTime from = to;
            to = from.addSecs(60);
            QVERIFY(tvtest::await(handler->pollPrescriptions(from, to, false)));
        }
        handler.reset();
        QCOMPARE(stored(scriptsMark).toDateTime(), to);
    }

    void timerPeriodsFollowTheTerminals()
    {
        const auto handler = makeHandler({});
        QList<Periods> seen{periods(*handler)};
        terminalsChange(2);
        seen << periods(*handler);
        // A delay set through the property is used as it is, at once.
        handler->setPrescriptionPollDelayMillisec(30000);
        seen << periods(*handler);
        terminalsChange(0);
        seen << periods(*handler);
        // ... and without asking how many terminals there are.
        handler->setInvoicePollDelayMillisec(45000);
        seen << periods(*handler);
        terminalsChange(1);
        seen << periods(*handler);

        const QList<Periods> expected{{3600000, 3660000}, {120000, 900000}, {30000, 900000},
                                      {3600000, 3660000}, {3600000, 45000}, {30000, 45000}};
        QCOMPARE(seen, expected);
        QVERIFY(timer(*handler, "prescriptionTimer")->isActive());
        QVERIFY(timer(*handler, "invoiceTimer")->isActive());
        QCOMPARE(stored(QStringLiteral("Integration/prescriptionPollDelayMillisec")).toInt(), 30000);
        QCOMPARE(stored(QStringLiteral("Integration/invoicePollDelayMillisec")).toInt(), 45000);
    }

    void delaySettersSignal()
    {
        const auto handler = makeHandler({});
        QSignalSpy scripts(handler.get(), &IntegrationHandler::prescriptionPollDelayMillisecChanged);
        QSignalSpy invoices(handler.get(), &IntegrationHandler::invoicePollDelayMillisecChanged);
        handler->setPrescriptionPollDelayMillisec(120000); // unchanged, still announced
        handler->setInvoicePollDelayMillisec(70000);
        QCOMPARE(scripts.count(), 1);
        QCOMPARE(invoices.count(), 1);
    }

    // Without terminals the idle periods apply, and every tick re-arms its
    // timer at once. A tick while a poll of its kind still runs starts none
    // and says so; once that poll is done, the next tick polls from where it
    // left the mark.
    void ticksDuringARunningPollStartNone()
    {
        IntegrationHandler::Setup setup;
        setup.idlePrescriptionPeriod = 30ms;
        setup.idleInvoicePeriod = 45ms;
        const auto handler = makeHandler({QStringLiteral("alpha")}, setup);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->holdPolls = true;
        const QDateTime mark = handler->prescriptionLastUpdate();
        tvtest::LogCapture log;
        const auto skipped = [&](const QString &line) {
            return log.messages(QStringLiteral("default")).filter(line).size();
        };
        const QString scriptSkip =
            QStringLiteral("IntegrationHandler::pollPrescriptionsSlot    A script poll is still running; this tick starts none");
        const QString invoiceSkip =
            QStringLiteral("IntegrationHandler::pollInvoicesSlot    An invoice poll is still running; this tick starts none");

        QVERIFY(tvtest::waitUntil([&] { return skipped(scriptSkip) >= 3 && skipped(invoiceSkip) >= 2; }));
        QCOMPARE(alpha->scriptWindows.size(), 1);
        QCOMPARE(alpha->invoiceWindows.size(), 1);
        QCOMPARE(alpha->heldPolls(), 2);
        QCOMPARE(alpha->scriptWindows[0].from, mark);
        QCOMPARE(periods(*handler), Periods(30, 45));
        QVERIFY(timer(*handler, "prescriptionTimer")->isActive());
        QVERIFY(timer(*handler, "invoiceTimer")->isActive());

        alpha->release();
        QVERIFY(tvtest::waitUntil([&] { return alpha->scriptWindows.size() >= 2 && alpha->invoiceWindows.size() >= 2; }));
        QCOMPARE(alpha->scriptWindows[1].from, alpha->scriptWindows[0].to);
        QVERIFY(handler->prescriptionLastUpdate() > mark);
    }

    // A terminal's request while a poll of its kind runs waits for it; a
    // second one widens the waiting request's window to cover both. Once
    // the running poll is done, exactly one more poll runs, over the union.
    void terminalRequestsWaitForTheRunningPoll_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::newRow("scripts") << false;
        QTest::newRow("invoices") << true;
    }

    void terminalRequestsWaitForTheRunningPoll()
    {
        QFETCH(bool, invoicePoll);
        const QDateTime mark = QDateTime::currentDateTime().addDays(-2);
        store(invoicePoll ? invoicesMark : scriptsMark, mark);
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->holdPolls = true;
        const auto &windows = invoicePoll ? alpha->invoiceWindows : alpha->scriptWindows;
        const DataType request = invoicePoll ? DataType::PollInvoices : DataType::PollPrescriptions;
        const auto window = [](const QDateTime &from, const QDateTime &to, const char *flag) {
            return from.toString(Qt::TextDate) + u'|' + to.toString(Qt::TextDate) + u'|' + QLatin1String(flag);
        };
        const QDateTime base(QDate(2024, 3, 10), QTime(12, 0));
        // The first poll finds nothing, the second one record.
        if (invoicePoll) {
            alpha->invoiceAnswers.enqueue([] { return invoices({}); });
            alpha->invoiceAnswers.enqueue([] { return invoices({QStringLiteral("i-1")}); });
        } else {
            alpha->scriptAnswers.enqueue([] { return scripts({}); });
            alpha->scriptAnswers.enqueue([] { return scripts({QStringLiteral("s-1")}); });
        }
        tvtest::LogCapture log;

        m_terminal->say(request, QStringLiteral("||false"));
        QVERIFY(tvtest::waitUntil([&] { return alpha->heldPolls() == 1; }));
        m_terminal->say(request, window(base.addDays(-3), base.addDays(-1), "false"));
        m_terminal->say(request, window(base.addDays(-5), base.addDays(-4), "true"));
        m_terminal->say(DataType::IntegrationStatusRequest, QString()); // once answered, the requests were read
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));
        QCOMPARE(windows.size(), 1);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("the request waits for it")).size(), 2);

        alpha->release();
        QVERIFY(tvtest::waitUntil([&] { return windows.size() == 2; }));
        QCOMPARE(windows[1].from, base.addDays(-5));
        QCOMPARE(windows[1].to, base.addDays(-1));
        // The later request's flag goes with the widened window.
        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        QVERIFY(tvtest::waitUntil([&] { return calls.size() == 1; }));
        QVERIFY(calls[0].ignoreRemoved);
        // Nothing else waits: a later request starts at once.
        QTest::qWait(50);
        QCOMPARE(windows.size(), 2);
        m_terminal->say(request, QStringLiteral("||false"));
        QVERIFY(tvtest::waitUntil([&] { return windows.size() == 3; }));
    }

    // With terminals, the configured delays; consecutive successful polls
    // tile time without a gap: each window starts where the previous ended.
    void timedPollsTileTheirWindows()
    {
        m_terminals = 1;
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        handler->setPrescriptionPollDelayMillisec(20);
        QVERIFY(tvtest::waitUntil([&] { return alpha->scriptWindows.size() >= 4; }));
        QCOMPARE(periods(*handler).first, 20);
        for (qsizetype i = 1; i < alpha->scriptWindows.size(); ++i) {
            QCOMPARE(alpha->scriptWindows[i].from, alpha->scriptWindows[i - 1].to);
            QVERIFY(alpha->scriptWindows[i].to >= alpha->scriptWindows[i].from);
        }
        QVERIFY(alpha->invoiceWindows.isEmpty());
    }

    // Which integrations a poll asks, in ascending identifier order (upper
    // case before lower case), and when it tests a connection first.
    void whoIsPolled()
    {
        const auto handler = makeHandler({QStringLiteral("beta"), QStringLiteral("Zeta"), QStringLiteral("alpha"),
                                          QStringLiteral("off"), QStringLiteral("noscripts"),
                                          QStringLiteral("unreachable")});
        QStringList asked;
        const auto answerAs = [&](const QString &identifier) {
            ScriptedIntegration *target = integration(*handler, identifier);
            for (int i = 0; i < 3; ++i)
                target->scriptAnswers.enqueue([&asked, identifier] {
                    asked << identifier;
                    return IntegrationApi::ScriptsResult{tip::ScriptsCompleteResult{}};
                });
            return target;
        };
        ScriptedIntegration *beta = answerAs(QStringLiteral("beta"));
        ScriptedIntegration *zeta = answerAs(QStringLiteral("Zeta"));
        ScriptedIntegration *alpha = answerAs(QStringLiteral("alpha"));
        ScriptedIntegration *off = answerAs(QStringLiteral("off"));
        ScriptedIntegration *noScripts = answerAs(QStringLiteral("noscripts"));
        ScriptedIntegration *unreachable = answerAs(QStringLiteral("unreachable"));
        beta->switchOn(true);
        zeta->switchOn(false); // enabled, inactive, reachable: activated first
        zeta->reachable = true;
        alpha->switchOn(true);
        off->setPrescriptionsEnabled(true); // switched off and inactive
        noScripts->switchOn(true, false);
        unreachable->switchOn(false);

        QVERIFY(tvtest::await(handler->pollPrescriptions(QDateTime::currentDateTime().addDays(-1),
                                                         QDateTime::currentDateTime(), false)));
        QCOMPARE(asked, (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("beta")}));
        QCOMPARE(zeta->connectionTests, 1);
        QVERIFY(zeta->isActive());
        QCOMPARE(unreachable->connectionTests, 1);
        QVERIFY(!unreachable->isActive());
        QCOMPARE(beta->connectionTests, 0);
        QCOMPARE(off->connectionTests, 0);
        QCOMPARE(noScripts->connectionTests, 0);
        // Nothing found anywhere: the backend is not called.
        QVERIFY(m_db->scriptCalls.isEmpty());
    }

    // One poll's outcome: what the backend got, what the terminals heard,
    // whether the mark moved and that every record is gone afterwards.
    void pollOutcome_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<int>("first");  // 0 failure, 1 items "a-1" and "a-2", 2 deactivate, 3 nothing found
        QTest::addColumn<int>("second"); // the same for the second integration, items "b-1"
        QTest::addColumn<int>("backend"); // 0 answers, 1 error text, 2 no backend at all
        QTest::addColumn<QStringList>("handedOver");
        QTest::addColumn<bool>("markMoves");
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            const QStringList both{QStringLiteral("a-1"), QStringLiteral("a-2"), QStringLiteral("b-1")};
            QTest::newRow(kind + "both find items") << invoicePoll << 1 << 1 << 0 << both << true;
            QTest::newRow(kind + "nothing found anywhere") << invoicePoll << 3 << 3 << 0 << QStringList() << true;
            QTest::newRow(kind + "one fails, the other's items still go")
                << invoicePoll << 0 << 1 << 0 << QStringList{QStringLiteral("b-1")} << false;
            QTest::newRow(kind + "one asks to be deactivated")
                << invoicePoll << 2 << 1 << 0 << QStringList{QStringLiteral("b-1")} << false;
            QTest::newRow(kind + "backend error") << invoicePoll << 1 << 1 << 1 << both << false;
            QTest::newRow(kind + "no backend yet") << invoicePoll << 1 << 1 << 2 << QStringList() << false;
        }
    }

    void pollOutcome()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, backend);
        QFETCH(QStringList, handedOver);
        QFETCH(bool, markMoves);

        const auto [handler, alpha, beta] = alphaAndBeta();
        QList<QPointer<QObject>> made;
        const auto answer = [&](ScriptedIntegration *target, int kind, const QStringList &sources) {
            if (invoicePoll) {
                target->invoiceAnswers.enqueue([&made, kind, sources]() -> IntegrationApi::InvoicesResult {
                    if (kind == 0)
                        return {};
                    if (kind == 2)
                        return tip::DeactivateResult{};
                    auto result = invoices(kind == 1 ? sources : QStringList());
                    for (QObject *record : std::get<1>(result).invoices)
                        made << record;
                    return result;
                });
            } else {
                target->scriptAnswers.enqueue([&made, kind, sources]() -> IntegrationApi::ScriptsResult {
                    if (kind == 0)
                        return {};
                    if (kind == 2)
                        return tip::DeactivateResult{};
                    auto result = scripts(kind == 1 ? sources : QStringList());
                    for (QObject *record : std::get<1>(result).prescriptions)
                        made << record;
                    return result;
                });
            }
        };
        answer(alpha, first, {QStringLiteral("a-1"), QStringLiteral("a-2")});
        answer(beta, second, {QStringLiteral("b-1")});
        if (backend == 1) {
            m_db->answerScripts = m_db->answerInvoices = [](const QStringList &) {
                return db::Db::AddResult(std::unexpected(QStringLiteral("(1) register unreachable")));
            };
        } else if (backend == 2) {
            db::currentDb.reset();
            m_db = nullptr;
        }
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        tvtest::LogCapture log;

        const QDateTime to = QDateTime::currentDateTime();
        QCoro::Task<> poll = invoicePoll ? handler->pollInvoices(mark, to, true) : handler->pollPrescriptions(mark, to, true);
        QVERIFY(tvtest::await(std::move(poll)));

        if (m_db) {
            const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
            QCOMPARE(calls.size(), handedOver.isEmpty() ? 0 : 1);
            if (!handedOver.isEmpty()) {
                QCOMPARE(calls[0].sources, handedOver);
                QVERIFY(calls[0].ignoreRemoved);
                QVERIFY(calls[0].freshCancel);
            }
        } else {
            QVERIFY(log.messages(QStringLiteral("default"))
                        .contains((invoicePoll ? QStringLiteral("IntegrationHandler::updateInvoices(invoices size 3)    ")
                                               : QStringLiteral("IntegrationHandler::updatePrescriptions(prescriptions size 3)    "))
                                  + QStringLiteral("FAILED: No register backend")));
        }
        // A register that fails the batch says why, in the hand-off's own lines.
        if (backend == 1)
            QVERIFY(log.messages(QStringLiteral("default"))
                        .contains((invoicePoll ? QStringLiteral("IntegrationHandler::updateInvoices(invoices size 3)    ")
                                               : QStringLiteral("IntegrationHandler::updatePrescriptions(prescriptions size 3)    "))
                                  + QStringLiteral("FAILED: (1) register unreachable")));
        const DataType update = invoicePoll ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        if (backend == 0 && !handedOver.isEmpty()) {
            QVERIFY(m_terminal->waitFor(update));
            QCOMPARE(m_terminal->messages(update), QStringList{outcome(handedOver, {}, {})});
        } else {
            // Nothing is announced; a short wait shows that nothing is on its way.
            QTest::qWait(50);
            QVERIFY(m_terminal->messages(update).isEmpty());
        }
        if (markMoves) {
            QCOMPARE(markOf(*handler, markKey), to);
        } else {
            QCOMPARE(markOf(*handler, markKey), mark);
        }
        QCOMPARE(alpha->isActive(), first != 2);
        for (const QPointer<QObject> &record : std::as_const(made))
            QVERIFY2(!record, "a record outlived its hand-off");
    }

    // A deactivated integration is tested again before its next poll, and
    // polled when it answers.
    void deactivatedIntegrationIsTestedAgain()
    {
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->reachable = true;
        alpha->scriptAnswers.enqueue([] { return IntegrationApi::ScriptsResult{tip::DeactivateResult{}}; });
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(now.addSecs(-60), now, false)));
        QVERIFY(!alpha->isActive());
        QCOMPARE(alpha->connectionTests, 0);
        QVERIFY(tvtest::await(handler->pollPrescriptions(now.addSecs(-60), now, false)));
        QCOMPARE(alpha->connectionTests, 1);
        QCOMPARE(alpha->scriptWindows.size(), 2);
        QVERIFY(alpha->isActive());
    }

    // An enabled integration that cannot be reached holds records nobody
    // fetched: the mark waits for it (the other integrations' records still
    // go), and moves once it answers again. One switched off holds nothing.
    void unreachableIntegrationKeepsTheMark_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<bool>("enabled");
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "enabled, unreachable") << invoicePoll << true;
            QTest::newRow(kind + "switched off") << invoicePoll << false;
        }
    }

    void unreachableIntegrationKeepsTheMark()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(bool, enabled);
        const auto handler = makeHandler({QStringLiteral("alpha"), QStringLiteral("beta")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        ScriptedIntegration *beta = integration(*handler, QStringLiteral("beta"));
        alpha->switchOn(false);
        alpha->setEnabled(enabled);
        alpha->reachable = false;
        beta->switchOn();
        if (invoicePoll)
            beta->invoiceAnswers.enqueue([] { return IntegrationApi::InvoicesResult{invoices({QStringLiteral("b-1")})}; });
        else
            beta->scriptAnswers.enqueue([] { return IntegrationApi::ScriptsResult{scripts({QStringLiteral("b-1")})}; });
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        const auto poll = [&](const QDateTime &to) {
            return tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                             : handler->pollPrescriptions(mark, to, false));
        };

        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(poll(to));
        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].sources, QStringList{QStringLiteral("b-1")});
        QCOMPARE(alpha->connectionTests, enabled ? 1 : 0);
        QCOMPARE(markOf(*handler, markKey), enabled ? mark : to);

        alpha->reachable = true;
        const QDateTime later = QDateTime::currentDateTime();
        QVERIFY(poll(later));
        QCOMPARE(alpha->isActive(), enabled);
        QCOMPARE(markOf(*handler, markKey), later);
    }

    // The terminals learn which source ids are new, modified or deleted;
    // answers with other codes list nothing.
    void outcomeSortsTheAnswers()
    {
        m_db->answerScripts = [](const QStringList &) {
            QList<QVariantMap> results;
            int id = 1;
            for (const char *message : {"Inserted", "Updated", "Removed", "Unknown"})
                results.append({{QStringLiteral("responseID"), id++},
                                {QStringLiteral("responseMessage"), QString::fromLatin1(message)}});
            return db::Db::AddResult(results);
        };
        const auto handler = makeHandler({});
        QList<IntegrationItem *> items;
        QList<QPointer<QObject>> made;
        for (const char *source : {"a", "b", "c", "d"}) {
            items << tvtest::makeScript(QString::fromLatin1(source), QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
                                        QStringLiteral("S-") + QString::fromLatin1(source));
            made << items.back();
        }
        items[1]->setIsS8(true);
        tvtest::LogCapture log;
        const auto accepted = tvtest::await(handler->updatePrescriptions(items, false));
        QVERIFY(accepted && *accepted);
        QVERIFY(m_terminal->waitFor(DataType::PrescriptionUpdate));
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate).constFirst(),
                 QStringLiteral(R"({"deleted":["c"],"modified":["b"],"new":["a"]})"));

        const QString p = QStringLiteral("IntegrationHandler::updatePrescriptions(prescriptions size 4)    ");
        const QStringList expected{
            p + QStringLiteral("START"),
            p + QStringLiteral("        Inserted: sourceID: a, scriptNumber: S-a, name: Amoxil, tpp: 12345678, "
                               "matchName: AMOXICILLIN 500MG CAP, S8: false"),
            p + QStringLiteral("        Updated: sourceID: b, scriptNumber: S-b, name: Amoxil, tpp: 12345678, "
                               "matchName: AMOXICILLIN 500MG CAP, S8: true"),
            p + QStringLiteral("        Removed: sourceID: c, scriptNumber: S-c, name: Amoxil, tpp: 12345678, "
                               "matchName: AMOXICILLIN 500MG CAP, S8: false"),
            p + QStringLiteral("        Unknown: sourceID: d, scriptNumber: S-d, name: Amoxil, tpp: 12345678, "
                               "matchName: AMOXICILLIN 500MG CAP, S8: false"),
            p + QStringLiteral("COMPLETE"),
        };
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("IntegrationHandler::")), expected);
        for (const QPointer<QObject> &record : std::as_const(made))
            QVERIFY(!record);
    }

    // The register's answers are paired with the records, by the source id
    // an answer names (whatever their order) or else by position, and
    // counted: a record without an answer keeps the mark and announces
    // nothing, with a log line saying how many came for how many; an answer
    // for a record not sent is logged and left out.
    void answersArePairedAndCounted_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<QStringList>("answered"); // the answers' source ids, in order; "#" for none named
        QTest::addColumn<bool>("markMoves");
        QTest::addColumn<QString>("logged");
        QStringList ten;
        for (int n = 0; n < 10; ++n)
            ten << QStringLiteral("r-%1").arg(n);
        const QStringList tenReversed(ten.crbegin(), ten.crend());
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "0 of 10") << invoicePoll << QStringList() << false
                                            << QStringLiteral("FAILED: The register answered 0 of 10 records; no answer "
                                                              "for: r-0, r-1, r-2, r-3, r-4, r-5, r-6, r-7, r-8, r-9");
            QTest::newRow(kind + "3 of 10 by position")
                << invoicePoll << QStringList{"#", "#", "#"} << false
                << QStringLiteral("FAILED: The register answered 3 of 10 records; no answer for: r-3, r-4, r-5, "
                                  "r-6, r-7, r-8, r-9");
            QTest::newRow(kind + "3 of 10 by source id")
                << invoicePoll << QStringList{"r-9", "r-0", "r-4"} << false
                << QStringLiteral("FAILED: The register answered 3 of 10 records; no answer for: r-1, r-2, r-3, "
                                  "r-5, r-6, r-7, r-8");
            QTest::newRow(kind + "10 of 10 out of order") << invoicePoll << tenReversed << true << QString();
            QTest::newRow(kind + "an answer for a record not sent")
                << invoicePoll << (QStringList{"r-x"} + ten) << true
                << QStringLiteral("        An answer for no record sent, left out: answer for r-x");
            QTest::newRow(kind + "10 of 10 but one record answered twice")
                << invoicePoll << (ten.mid(0, 9) + QStringList{"r-0"}) << false
                << QStringLiteral("        An answer for no record sent, left out: answer for r-0");
        }
    }

    void answersArePairedAndCounted()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(QStringList, answered);
        QFETCH(bool, markMoves);
        QFETCH(QString, logged);
        QStringList sent;
        for (int n = 0; n < 10; ++n)
            sent << QStringLiteral("r-%1").arg(n);
        // Answer n tells modified (2) for even records and new (1) for odd
        // ones, and names its record in its message.
        const auto answer = [answered](const QStringList &) {
            QList<QVariantMap> results;
            for (const QString &source : answered) {
                QVariantMap result{{QStringLiteral("responseID"), source.back().digitValue() % 2 == 0 ? 2 : 1},
                                   {QStringLiteral("responseMessage"), QStringLiteral("answer for ") + source}};
                if (source != QLatin1String("#"))
                    result.insert(QStringLiteral("sourceID"), source);
                results.append(result);
            }
            return db::Db::AddResult(results);
        };
        m_db->answerScripts = m_db->answerInvoices = answer;
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        QList<QPointer<QObject>> made;
        if (invoicePoll)
            alpha->invoiceAnswers.enqueue([&] {
                auto result = invoices(sent);
                for (QObject *record : std::get<1>(result).invoices)
                    made << record;
                return result;
            });
        else
            alpha->scriptAnswers.enqueue([&] {
                auto result = scripts(sent);
                for (QObject *record : std::get<1>(result).prescriptions)
                    made << record;
                return result;
            });
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        tvtest::LogCapture log;

        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                          : handler->pollPrescriptions(mark, to, false)));

        QCOMPARE(markOf(*handler, markKey), markMoves ? to : mark);
        const QString p = invoicePoll ? QStringLiteral("IntegrationHandler::updateInvoices(invoices size 10)    ")
                                      : QStringLiteral("IntegrationHandler::updatePrescriptions(prescriptions size 10)    ");
        const QStringList lines = log.messages(QStringLiteral("default")).filter(p);
        if (!logged.isEmpty())
            QVERIFY2(lines.contains(p + logged), qPrintable(lines.join(u'\n')));
        const DataType update = invoicePoll ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        if (markMoves) {
            // Each record logged with its own answer, and sorted by it.
            for (const QString &source : sent)
                QVERIFY2(lines.filter(QStringLiteral("answer for ") + source + QStringLiteral(", sourceID: ") + source + u',').size()
                                 + lines.filter(QStringLiteral("answer for ") + source + QStringLiteral(": sourceID: ") + source + u',').size()
                             == 1,
                         qPrintable(source));
            QVERIFY(m_terminal->waitFor(update));
            QCOMPARE(m_terminal->messages(update),
                     QStringList{outcome({"r-1", "r-3", "r-5", "r-7", "r-9"}, {"r-0", "r-2", "r-4", "r-6", "r-8"}, {})});
        } else {
            QVERIFY(lines.filter(QStringLiteral("answer for ")).filter(QStringLiteral("sourceID: ")).isEmpty());
            QTest::qWait(50);
            QVERIFY(m_terminal->messages(update).isEmpty());
        }
        for (const QPointer<QObject> &record : std::as_const(made))
            QVERIFY2(!record, "a record outlived its hand-off");
    }

    // A record read twice goes to the register once, where its last copy
    // came. Two records that differ under one source id both go, and the log
    // names the id: the register keeps one record per id and answers it
    // once, an answer that confirms both copies, so the mark moves and each
    // copy is logged with it.
    void repeatsGoOnceAndCopiesThatDifferAreNamed_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<bool>("differ");
        QTest::newRow("scripts, the same twice") << false << false;
        QTest::newRow("scripts that differ") << false << true;
        QTest::newRow("invoices, the same twice") << true << false;
        QTest::newRow("invoices that differ") << true << true;
    }

    void repeatsGoOnceAndCopiesThatDifferAreNamed()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(bool, differ);
        // Answers that name their records, each id once, last first.
        m_db->answerScripts = m_db->answerInvoices = [](const QStringList &sources) {
            QList<QVariantMap> results;
            for (const QString &source : QStringList{QStringLiteral("r-2"), QStringLiteral("r-1")}) {
                Q_ASSERT(sources.contains(source));
                results.append({{QStringLiteral("responseID"), 1},
                                {QStringLiteral("responseMessage"), QStringLiteral("answer for ") + source},
                                {QStringLiteral("sourceID"), source}});
            }
            return db::Db::AddResult(results);
        };
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        // The second r-1 is dated a day later when the copies differ.
        const QDateTime day(QDate(2024, 3, 5), QTime(14, 7));
        const QDateTime second = differ ? day.addDays(1) : day;
        if (invoicePoll)
            alpha->invoiceAnswers.enqueue([&] {
                return IntegrationApi::InvoicesResult{tip::InvoicesCompleteResult{
                    {tvtest::makeInvoice(QStringLiteral("r-1"), day), tvtest::makeInvoice(QStringLiteral("r-2"), day),
                     tvtest::makeInvoice(QStringLiteral("r-1"), second)}}};
            });
        else
            alpha->scriptAnswers.enqueue([&] {
                return IntegrationApi::ScriptsResult{tip::ScriptsCompleteResult{
                    {tvtest::makeScript(QStringLiteral("r-1"), day), tvtest::makeScript(QStringLiteral("r-2"), day),
                     tvtest::makeScript(QStringLiteral("r-1"), second)}}};
            });
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        tvtest::LogCapture log;

        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                          : handler->pollPrescriptions(mark, to, false)));

        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].sources, differ ? (QStringList{"r-1", "r-2", "r-1"}) : (QStringList{"r-2", "r-1"}));
        QCOMPARE(markOf(*handler, markKey), to);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("FAILED")).isEmpty(), qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.filter(QStringLiteral("answer for r-1")).size(), differ ? 2 : 1);
        QCOMPARE(lines.filter(QStringLiteral("answer for r-2")).size(), 1);
        const QStringList named = lines.filter(QStringLiteral("Records that differ under one source id"));
        QCOMPARE(named.size(), differ ? 1 : 0);
        if (differ)
            QVERIFY2(named[0].endsWith(QStringLiteral(": r-1")), qPrintable(named[0]));
        QVERIFY(m_terminal->waitFor(invoicePoll ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate));
        QCOMPARE(m_db->liveRecords(), 0);
    }

    // A record a reachable partner named and did not return holds the mark
    // while it may still come, and only so long: past the bound it is given
    // up (logged once, by partner and id, and shown with the partner until a
    // read leaves nothing out), the poll passes with every other record, and
    // the record is delivered should it come after all.
    void aRecordItsPartnerNeverReturnsIsGivenUpPastTheBound_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::newRow("scripts") << false;
        QTest::newRow("invoices") << true;
    }

    void aRecordItsPartnerNeverReturnsIsGivenUpPastTheBound()
    {
        QFETCH(bool, invoicePoll);
        constexpr int bound = 1000;
        store(QStringLiteral("Integration/missingItemBoundMillisec"), bound);
        const auto [handler, alpha, beta] = alphaAndBeta();
        // alpha names a-9 and does not return it, until it comes back.
        bool comesBack = false;
        const tip::MissingItems leftOut{{QStringLiteral("a-9"), QStringLiteral("never returned")}};
        const auto alphaSources = [&] {
            return comesBack ? QStringList{QStringLiteral("a-1"), QStringLiteral("a-9")} : QStringList{QStringLiteral("a-1")};
        };
        for (int poll = 0; poll < 4; ++poll) {
            alpha->scriptAnswers.enqueue([&] {
                auto result = scripts(alphaSources());
                std::get<tip::ScriptsCompleteResult>(result).missing = comesBack ? tip::MissingItems{} : leftOut;
                return result;
            });
            alpha->invoiceAnswers.enqueue([&] {
                auto result = invoices(alphaSources());
                std::get<tip::InvoicesCompleteResult>(result).missing = comesBack ? tip::MissingItems{} : leftOut;
                return result;
            });
            beta->scriptAnswers.enqueue([] { return scripts({QStringLiteral("b-1")}); });
            beta->invoiceAnswers.enqueue([] { return invoices({QStringLiteral("b-1")}); });
        }
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        tvtest::LogCapture log;
        const auto poll = [&] {
            const QDateTime to = QDateTime::currentDateTime();
            const QDateTime from = markOf(*handler, markKey);
            const qsizetype callsBefore = calls.size();
            const bool ended = tvtest::await(invoicePoll ? handler->pollInvoices(from, to, false)
                                                         : handler->pollPrescriptions(from, to, false))
                                   .has_value();
            QStringList sent;
            for (qsizetype i = callsBefore; i < calls.size(); ++i)
                sent += calls[i].sources;
            return std::tuple{ended, to, sent};
        };
        const QString gaveUp = QStringLiteral("MissingItemBook    GAVE UP: alpha %1 a-9 never returned")
                                   .arg(invoicePoll ? QStringLiteral("invoice") : QStringLiteral("script"));

        // Within the bound: the mark stays, and every record that came goes
        // all the same, alpha's too.
        auto [ended, to, sent] = poll();
        QVERIFY(ended);
        QCOMPARE(markOf(*handler, markKey), mark);
        sent.sort();
        QCOMPARE(sent, (QStringList{QStringLiteral("a-1"), QStringLiteral("b-1")}));
        const QString name = invoicePoll ? QStringLiteral("IntegrationHandler::pollInvoices")
                                         : QStringLiteral("IntegrationHandler::pollPrescriptions");
        QVERIFY2(!log.messages(QStringLiteral("default"))
                      .filter(name + QStringLiteral("    alpha named 1 records of "))
                      .filter(QStringLiteral("a-9 (never returned)"))
                      .isEmpty(),
                 qPrintable(log.messages(QStringLiteral("default")).join(u'\n')));
        QVERIFY(log.messages(QStringLiteral("default")).filter(QStringLiteral("FAILED")).isEmpty());
        QVERIFY2(alpha->missingRecords().startsWith(QStringLiteral("Waiting until ")), qPrintable(alpha->missingRecords()));
        QVERIFY(alpha->missingRecords().contains(QStringLiteral("a-9 (never returned)")));
        QVERIFY(beta->missingRecords().isEmpty());

        // Past it: given up, the poll passes. The records that came are the
        // register's already, as they are: they do not go again.
        QTest::qWait(bound);
        std::tie(ended, to, sent) = poll();
        QVERIFY(ended);
        QCOMPARE(markOf(*handler, markKey), to);
        QCOMPARE(sent, QStringList{});
        QCOMPARE(log.messages(QStringLiteral("default")).filter(gaveUp).size(), 1);
        QCOMPARE(alpha->missingRecords(),
                 QStringLiteral("Given up, never returned by the partner: a-9 (never returned)"));

        // Left out again: no second word of it, and the mark goes on.
        std::tie(ended, to, sent) = poll();
        QVERIFY(ended);
        QCOMPARE(markOf(*handler, markKey), to);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(gaveUp).size(), 1);

        // It comes after all: delivered as any other, and the cause goes.
        comesBack = true;
        std::tie(ended, to, sent) = poll();
        QVERIFY(ended);
        QCOMPARE(markOf(*handler, markKey), to);
        QVERIFY2(sent.contains(QStringLiteral("a-9")), qPrintable(sent.join(u' ')));
        QVERIFY(alpha->missingRecords().isEmpty());
    }

    // A wait ends only by its own record. alpha misses a-9 in the poll from
    // the mark; a terminal's later window, read whole, says nothing of it, so
    // the poll after the bound gives it up and the mark moves on.
    void aTerminalsWindowLeavesTheWaitAlone()
    {
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime missingAt = mark.addSecs(600);
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            if (window.from <= missingAt && missingAt <= window.to)
                complete.missing = {{QStringLiteral("a-9"), QStringLiteral("never returned")}};
            return complete;
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        const QString waiting = alpha->missingRecords();
        QVERIFY2(waiting.startsWith(QStringLiteral("Waiting until ")), qPrintable(waiting));

        // The terminal's window, a minute back from now, whole.
        const QDateTime now = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(now.addSecs(-60), now, false)));
        QCOMPARE(alpha->missingRecords(), waiting);

        QTest::qWait(bound);
        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, to, false)));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP: alpha script a-9")).size(), 1);
        QVERIFY2(markOf(*handler, scriptsMark) >= to, qPrintable(markOf(*handler, scriptsMark).toString(Qt::ISODateWithMs)));
    }

    // A window past alpha's cap goes in two parts. The second holds a-9,
    // which alpha names and never returns; the first is read whole before
    // it at every poll, and says nothing of it. What came of both parts goes
    // at once, the mark moves over the first part only, and the poll after
    // the bound gives a-9 up and moves the mark to its end.
    void aPartReadWholeLeavesTheOtherPartsWait()
    {
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime missingAt = QDateTime::currentDateTime().addSecs(-1);
        // Every whole poll window is too large; each part has one record,
        // named by its end.
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (!window.part)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            complete.prescriptions.append(tvtest::makeScript(QStringLiteral("a-") + window.to.toString(Qt::ISODateWithMs)));
            if (window.from <= missingAt && missingAt <= window.to)
                complete.missing = {{QStringLiteral("a-9"), QStringLiteral("never returned")}};
            return complete;
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, to, false)));
        const QDateTime middle = mark.addMSecs(mark.msecsTo(to) / 2);
        QCOMPARE(markOf(*handler, scriptsMark), middle);
        QCOMPARE(m_db->scriptCalls.size(), 2);
        QCOMPARE(m_db->scriptCalls[1].sources, QStringList{QStringLiteral("a-") + to.toString(Qt::ISODateWithMs)});

        QTest::qWait(bound);
        const QDateTime later = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(middle, later, false)));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP: alpha script a-9")).size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), later);
        QVERIFY(alpha->isActive());
    }

    // alpha names a-9 in every poll from the mark, the last part of one read
    // in parts too, and in no other read. The poll after the bound gives it
    // up, and the mark moves past where it was first named. A read between
    // that starts at or before the reach and covers that window without
    // naming it (a terminal's from the morning to a minute past the mark,
    // the first part of a poll read in parts) is no poll from the mark: a-9
    // stays given up, the poll after it goes whole, and the poll after the
    // next bound says nothing more of it. The first poll from the mark that
    // no longer names it forgets it.
    void aRecordGivenUpIsGivenUpOnceWhateverReadsComeBetween_data()
    {
        QTest::addColumn<QString>("between");
        QTest::newRow("nothing between") << "nothing";
        QTest::newRow("a terminal's read from the morning to a minute past the mark") << "terminal";
        QTest::newRow("the first part of a poll read in parts, the part after it naming it") << "parts";
    }

    void aRecordGivenUpIsGivenUpOnceWhateverReadsComeBetween()
    {
        QFETCH(QString, between);
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        // Whole seconds, as a terminal's request carries them.
        const QDateTime mark = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
        const auto minutes = [&mark](int count) { return mark.addSecs(60 * count); };
        QSet<QDateTime> pollEnds;
        bool named = true;
        bool inParts = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (inParts && !window.part)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (named && pollEnds.contains(window.to))
                complete.missing = {{QStringLiteral("a-9"), QStringLiteral("never returned")}};
            return complete;
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;
        const auto poll = [&](int end) {
            pollEnds.insert(minutes(end));
            return tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), minutes(end), false))
                .has_value();
        };
        const auto gaveUp = [&] {
            return log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP: alpha script a-9 ")).size();
        };
        const QString givenUp = QStringLiteral("Given up, never returned by the partner: a-9 (never returned)");

        QVERIFY(poll(2));
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        QTest::qWait(bound);
        QVERIFY(poll(4));
        QCOMPARE(gaveUp(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), minutes(4));
        QCOMPARE(alpha->missingRecords(), givenUp);

        if (between == u"terminal") {
            // Read whole from before the mark, it moves the mark to its end.
            m_terminal->say(DataType::PollPrescriptions, mark.addSecs(-3 * 3600).toString(Qt::TextDate) + u'|'
                                                             + minutes(5).toString(Qt::TextDate)
                                                             + QStringLiteral("|false"));
            QVERIFY(tvtest::waitUntil([&] { return markOf(*handler, scriptsMark) == minutes(5); }));
            QCOMPARE(alpha->scriptWindows.constLast().from, mark.addSecs(-3 * 3600));
            QCOMPARE(alpha->missingRecords(), givenUp);
        }
        inParts = between == u"parts";
        QVERIFY(poll(6));
        if (inParts)
            QCOMPARE(alpha->scriptWindows.constLast().from, minutes(5));
        QCOMPARE(markOf(*handler, scriptsMark), minutes(6));
        QCOMPARE(alpha->missingRecords(), givenUp);

        QTest::qWait(bound);
        QVERIFY(poll(8));
        QCOMPARE(markOf(*handler, scriptsMark), minutes(8));
        QCOMPARE(gaveUp(), 1);
        QCOMPARE(alpha->missingRecords(), givenUp);

        inParts = false;
        named = false;
        QVERIFY(poll(10));
        QCOMPARE(markOf(*handler, scriptsMark), minutes(10));
        QCOMPARE(alpha->missingRecords(), QString());
        QCOMPARE(gaveUp(), 1);
    }

    // A record voided at every poll, and never a poll that misses nothing:
    // the mark still moves, up to where the oldest record waited for may
    // lie and past each record once it is given up, and what it passed is
    // no longer named with the partner.
    void aTrickleOfRecordsNeverReturnedLetsTheMarkMove()
    {
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        QList<std::pair<QString, QDateTime>> voided;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (const auto &[id, date] : std::as_const(voided))
                if (window.from <= date && date <= window.to)
                    complete.missing.append({id, QStringLiteral("never returned")});
            return complete;
        };
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-60);
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;
        const auto passedTheFirst = [&] {
            return !voided.isEmpty() && markOf(*handler, scriptsMark) > voided.constFirst().second
                   && !alpha->missingRecords().contains(QStringLiteral("v-1 ("));
        };
        // A poll every 100 ms, each with a record voided since the last, for
        // four bounds at least and until the mark has passed the first.
        QElapsedTimer running;
        running.start();
        while ((running.elapsed() < 4 * bound || !passedTheFirst()) && running.elapsed() < 60000) {
            voided.append({QStringLiteral("v-%1").arg(voided.size() + 1), QDateTime::currentDateTime()});
            QVERIFY(tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark),
                                                             QDateTime::currentDateTime(), false)));
            QTest::qWait(100);
        }
        QVERIFY2(passedTheFirst(), qPrintable(markOf(*handler, scriptsMark).toString(Qt::ISODateWithMs) + u' '
                                             + alpha->missingRecords()));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP: alpha script v-1 ")).size(), 1);
        // What was voided within the last bound is still waited for.
        QVERIFY2(alpha->missingRecords().startsWith(QStringLiteral("Waiting until ")), qPrintable(alpha->missingRecords()));
    }

    // alpha returns R in a read whose records never reach the register; the
    // next poll from the mark, which reaches further, names R and does not
    // return it. That earlier read returned R, so it says nothing of where R
    // lies: the mark stays before R, and once alpha returns R it goes to the
    // register. Were R placed after the earlier read's end, the mark would
    // pass it and no later read would find it. In the part case both
    // partners find the first poll's window too large; its first part goes
    // whole and moves the mark, beta fails the second, which holds R.
    // The second poll names R and does not return it, or leaves it out
    // without a word (a partner that drops a record from one answer): either
    // way the first read is all that says where R lies, and the register
    // never had it.
    void aRecordAFailedReadReturnedHoldsTheMark_data()
    {
        QTest::addColumn<QString>("firstRead");
        QTest::addColumn<bool>("silently");
        QTest::newRow("the register fails the hand-off") << QStringLiteral("register") << false;
        QTest::newRow("a part dropped as another partner fails it") << QStringLiteral("part") << false;
        QTest::newRow("a terminal's read whose hand-off fails") << QStringLiteral("terminal") << false;
        QTest::newRow("the register fails the hand-off, then R is left out") << QStringLiteral("register") << true;
        QTest::newRow("a part dropped as another partner fails it, then R is left out")
            << QStringLiteral("part") << true;
        QTest::newRow("a terminal's read whose hand-off fails, then R is left out")
            << QStringLiteral("terminal") << true;
    }

    void aRecordAFailedReadReturnedHoldsTheMark()
    {
        QFETCH(QString, firstRead);
        QFETCH(bool, silently);
        const bool inParts = firstRead == QLatin1String("part");
        store(QStringLiteral("Integration/missingItemBoundMillisec"), 3600 * 1000);
        const auto [handler, alpha, beta] = alphaAndBeta();
        // Whole seconds, as a terminal's request carries them.
        const QDateTime mark = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
        const QDateTime firstEnd = mark.addSecs(120);
        // Where the mark stands after the first poll: before R.
        const QDateTime held = inParts ? mark.addSecs(60) : mark;
        const QDateTime dated = held.addSecs(20);
        const QString r = QStringLiteral("a-r");
        bool alphaReturnsR = true;
        bool overCap = inParts;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (overCap && !window.part)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (window.from <= dated && dated <= window.to) {
                if (alphaReturnsR)
                    complete.prescriptions.append(tvtest::makeScript(r, dated));
                else if (!silently)
                    complete.missing = {{r, QStringLiteral("never returned")}};
            }
            return complete;
        };
        beta->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (overCap && !window.part)
                return tip::SplitWindowResult{};
            if (window.part && window.from == held)
                return {};
            return tip::ScriptsCompleteResult{};
        };
        // The register fails the first hand-off; in the part case there is
        // none, as the part's records are dropped.
        int handOffs = 0;
        m_db->answerScripts = [&](const QStringList &sources) {
            if (++handOffs == 1 && !inParts)
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            return ScriptedDb::queued(sources);
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        if (firstRead == QLatin1String("terminal")) {
            m_terminal->say(DataType::PollPrescriptions, mark.addSecs(-600).toString(Qt::TextDate) + u'|'
                                                             + firstEnd.toString(Qt::TextDate) + QStringLiteral("|false"));
            QVERIFY(tvtest::waitUntil([&] {
                return !log.messages(QStringLiteral("default"))
                            .filter(QStringLiteral("updatePrescriptions(prescriptions size 1)    COMPLETE"))
                            .isEmpty();
            }));
        } else {
            QVERIFY(tvtest::await(handler->pollPrescriptions(mark, firstEnd, false)));
        }
        // The first poll's last read of alpha returned R, and nothing of it
        // reached the register.
        QVERIFY(alpha->scriptWindows.constLast().from <= dated && dated <= alpha->scriptWindows.constLast().to);
        QCOMPARE(m_db->scriptCalls.size(), inParts ? 0 : 1);
        QCOMPARE(markOf(*handler, scriptsMark), held);

        // R named and not returned: it may lie anywhere in the window. Left
        // out without a word, it lies where the first read returned it, at
        // its date.
        overCap = false;
        alphaReturnsR = false;
        QVERIFY(tvtest::await(handler->pollPrescriptions(held, mark.addSecs(240), false)));
        QCOMPARE(markOf(*handler, scriptsMark), silently ? dated : held);
        const QString cause = alpha->missingRecords();
        QVERIFY2(silently ? cause.contains(QStringLiteral("returned, then left out")) && cause.contains(r)
                          : cause.contains(QStringLiteral("a-r (never returned)")),
                 qPrintable(cause));

        // R comes: it reaches the register, and the mark passes it.
        alphaReturnsR = true;
        const qsizetype callsBefore = m_db->scriptCalls.size();
        const QDateTime lastEnd = mark.addSecs(360);
        QVERIFY(tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), lastEnd, false)));
        QCOMPARE(m_db->scriptCalls.size(), callsBefore + 1);
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{r});
        QCOMPARE(markOf(*handler, scriptsMark), lastEnd);
        QVERIFY(alpha->missingRecords().isEmpty());
    }

    // While the mark is held, every poll reads again what lies after it. What
    // the register confirmed goes again only once it changed; what it did not
    // confirm (a hand-off that failed) goes again; the terminals hear of each
    // record once per change.
    void whatTheRegisterConfirmedGoesAgainOnlyOnceChanged_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<bool>("heldByAFailure"); // else by a record alpha names and never returns
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "held by a record waited for") << invoicePoll << false;
            QTest::newRow(kind + "held by a partner that fails") << invoicePoll << true;
        }
    }

    void whatTheRegisterConfirmedGoesAgainOnlyOnceChanged()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(bool, heldByAFailure);
        store(QStringLiteral("Integration/missingItemBoundMillisec"), 3600 * 1000);
        const auto [handler, alpha, beta] = alphaAndBeta();
        // alpha's records by source id, each at a version of its content.
        QMap<QString, int> records{{QStringLiteral("a-1"), 1}, {QStringLiteral("a-2"), 1}};
        const tip::MissingItems waited{{QStringLiteral("a-9"), QStringLiteral("never returned")}};
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (auto it = records.cbegin(); it != records.cend(); ++it)
                complete.prescriptions.append(tvtest::makeScript(it.key(), QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
                                                                 QStringLiteral("S-%1").arg(it.value())));
            if (!heldByAFailure)
                complete.missing = waited;
            return complete;
        };
        alpha->invoicesFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::InvoicesResult {
            tip::InvoicesCompleteResult complete;
            for (auto it = records.cbegin(); it != records.cend(); ++it)
                complete.invoices.append(tvtest::makeInvoice(
                    it.key(), QDateTime(QDate(2024, 5, 1), QTime(10, 0)),
                    {{QStringLiteral("10001"), QStringLiteral("Amoxil 500"), QStringLiteral("AMOXIL"), double(it.value()), false}}));
            if (!heldByAFailure)
                complete.missing = waited;
            return complete;
        };
        // beta fails every poll, or finds nothing.
        beta->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            return heldByAFailure ? IntegrationApi::ScriptsResult{} : tip::ScriptsCompleteResult{};
        };
        beta->invoicesFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::InvoicesResult {
            return heldByAFailure ? IntegrationApi::InvoicesResult{} : tip::InvoicesCompleteResult{};
        };
        bool registerFails = false;
        m_db->answerScripts = m_db->answerInvoices = [&registerFails](const QStringList &sources) {
            if (registerFails)
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            return ScriptedDb::queued(sources);
        };
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        const DataType update = invoicePoll ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        int statusAnswers = 0;
        // What one poll from the mark sent to the register, and what the
        // terminals heard of it: the status answer that follows the poll
        // comes after any outcome it sent.
        const auto poll = [&]() -> std::optional<std::pair<QStringList, QStringList>> {
            const qsizetype callsBefore = calls.size();
            const qsizetype heardBefore = m_terminal->messages(update).size();
            const QDateTime to = QDateTime::currentDateTime();
            if (!tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                           : handler->pollPrescriptions(mark, to, false)))
                return std::nullopt;
            m_terminal->say(DataType::IntegrationStatusRequest, QString());
            if (!m_terminal->waitFor(DataType::IntegrationStatusResponse, ++statusAnswers))
                return std::nullopt;
            QStringList sent;
            for (qsizetype i = callsBefore; i < calls.size(); ++i)
                sent += calls[i].sources;
            return std::pair{sent, m_terminal->messages(update).mid(heardBefore)};
        };
        using Sent = std::pair<QStringList, QStringList>;

        QCOMPARE(poll(), (Sent{{"a-1", "a-2"}, {outcome({"a-1", "a-2"}, {}, {})}}));
        QCOMPARE(markOf(*handler, markKey), mark);

        // a-1 as it was, a-2 changed, a-3 new.
        records[QStringLiteral("a-2")] = 2;
        records[QStringLiteral("a-3")] = 1;
        QCOMPARE(poll(), (Sent{{"a-2", "a-3"}, {outcome({"a-2", "a-3"}, {}, {})}}));
        // Nothing changed: nothing goes, and the terminals hear nothing.
        QCOMPARE(poll(), (Sent{}));

        // The register fails a-4: it goes again, alone.
        records[QStringLiteral("a-4")] = 1;
        registerFails = true;
        QCOMPARE(poll(), (Sent{{"a-4"}, {}}));
        registerFails = false;
        QCOMPARE(poll(), (Sent{{"a-4"}, {outcome({"a-4"}, {}, {})}}));
        QCOMPARE(markOf(*handler, markKey), mark);
        QCOMPARE(m_db->liveRecords(), 0);
    }

    // What the register holds of a record is what it was last given, whether
    // or not it confirmed it: a hand-off that failed may have reached it (the
    // SQL register stores record by record, a cloud answer may be lost after
    // the server stored the batch). Copies that differ under one source id
    // count as the ordered set that went: the same set again may stay back,
    // anything else goes. Each step is a poll from the mark, which beta's
    // failures hold: the script numbers of alpha's copies of a-1, "!" where
    // the register fails the hand-off after it stored them; then what went
    // of a-1. At the end the register holds what alpha last said.
    void whatTheRegisterWasLastGivenDecidesWhatStaysBack_data()
    {
        QTest::addColumn<QStringList>("reads");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("held");
        QTest::newRow("unchanged after a hand-off taken whole")
            << QStringList{"S-1", "S-1"} << QStringList{"S-1", ""} << "S-1";
        QTest::newRow("changed in a hand-off that failed, then back")
            << QStringList{"S-1", "S-2!", "S-1"} << QStringList{"S-1", "S-2", "S-1"} << "S-1";
        QTest::newRow("changed in a hand-off that failed, then again as it went")
            << QStringList{"S-1", "S-2!", "S-2"} << QStringList{"S-1", "S-2", "S-2"} << "S-2";
        QTest::newRow("copies that differ, then one of them")
            << QStringList{"S-1,S-2", "S-1"} << QStringList{"S-1,S-2", "S-1"} << "S-1";
        QTest::newRow("copies that differ, the same again")
            << QStringList{"S-1,S-2", "S-1,S-2"} << QStringList{"S-1,S-2", ""} << "S-2";
        QTest::newRow("copies that differ, in another order")
            << QStringList{"S-1,S-2", "S-2,S-1"} << QStringList{"S-1,S-2", "S-2,S-1"} << "S-1";
    }

    void whatTheRegisterWasLastGivenDecidesWhatStaysBack()
    {
        QFETCH(QStringList, reads);
        QFETCH(QStringList, sent);
        QFETCH(QString, held);
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime dispensed(QDate(2024, 3, 5), QTime(14, 7));
        QStringList copies;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (const QString &number : std::as_const(copies))
                complete.prescriptions.append(tvtest::makeScript(QStringLiteral("a-1"), dispensed, number));
            return complete;
        };
        beta->scriptsFor = [](const ScriptedIntegration::Window &) { return IntegrationApi::ScriptsResult{}; };
        bool registerFails = false;
        m_db->answerScripts = failingWhile(registerFails);
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, scriptsMark, mark);

        for (qsizetype step = 0; step < reads.size(); ++step) {
            QString read = reads.at(step);
            registerFails = read.endsWith(u'!');
            read.remove(u'!');
            copies = read.split(u',');
            const qsizetype callsBefore = m_db->scriptCalls.size();
            QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
            QStringList went;
            for (qsizetype i = callsBefore; i < m_db->scriptCalls.size(); ++i)
                went += m_db->scriptCalls[i].numbers;
            QVERIFY2(went.join(u',') == sent.at(step),
                     qPrintable(QStringLiteral("poll %1 sent \"%2\"").arg(step + 1).arg(went.join(u','))));
        }
        QCOMPARE(m_db->heldScripts.value(QStringLiteral("a-1")), held);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        QCOMPARE(m_db->liveRecords(), 0);
    }

    // The register is replaced while a poll hands its records over (a new
    // backend made by the controller, or by its retry timer), here while the
    // hand-off takes the digests of a long window: what the old register
    // had, the new one has not, and it gets every record before the mark
    // passes them.
    void aRegisterReplacedDuringAHandOffGetsEveryRecord()
    {
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime dispensed = mark.addSecs(60);
        constexpr int records = 600;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            if (window.from <= dispensed && dispensed <= window.to)
                for (int i = 0; i < records; ++i)
                    complete.prescriptions.append(tvtest::makeScript(QStringLiteral("a-%1").arg(i), dispensed));
            return complete;
        };
        bool betaFails = true;
        beta->scriptsFor = [&](const ScriptedIntegration::Window &) {
            return betaFails ? IntegrationApi::ScriptsResult{} : tip::ScriptsCompleteResult{};
        };
        setMark(*handler, scriptsMark, mark);
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
        QCOMPARE(m_db->scriptCalls.size(), 2);
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        // The next hand-off meets a new register once it has begun.
        betaFails = false;
        std::unique_ptr<db::Db> old;
        auto *replacement = new ScriptedDb;
        tvtest::LogCapture log;
        log.whenLogged(QStringLiteral("updatePrescriptions(prescriptions size %1)    START").arg(records), [&] {
            old = std::move(db::currentDb);
            db::currentDb.reset(replacement);
        });
        QSet<QString> received;
        for (int poll = 0; poll < 3 && markOf(*handler, scriptsMark) == mark; ++poll)
            QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
        QVERIFY(old);
        for (const ScriptedDb::Call &call : std::as_const(replacement->scriptCalls))
            for (const QString &source : call.sources)
                received.insert(source);
        QCOMPARE(received.size(), records);
        QVERIFY(markOf(*handler, scriptsMark) > dispensed);
        m_db = replacement;
    }

    // alpha returns R in a read whose hand-off the register fails; the next
    // poll, the register healthy, neither returns nor names R (a partner that
    // drops a record from one answer), while beta fails and holds the mark;
    // then alpha names R and does not return it. R was seen and not yet
    // delivered, so the read that left it out says nothing of where it lies:
    // the mark stays at R's date, where the read that returned it found it,
    // until R comes and reaches the register.
    void aRecordSeenAndNotDeliveredIsNotPlacedAfterAReadThatLeftItOut()
    {
        store(QStringLiteral("Integration/missingItemBoundMillisec"), 3600 * 1000);
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime dated = mark.addSecs(60);
        const QString r = QStringLiteral("a-r");
        enum class R { Returned, LeftOut, Named };
        R alphaSays = R::Returned;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            if (alphaSays == R::Returned)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            else if (alphaSays == R::Named)
                complete.missing = {{r, QStringLiteral("never returned")}};
            return complete;
        };
        bool betaFails = false;
        beta->scriptsFor = failingReadsWhile(betaFails);
        bool registerFails = true;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);
        const auto poll = [&](int minutes) {
            return tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), mark.addSecs(60 * minutes), false));
        };

        QVERIFY(poll(2));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        registerFails = false;
        betaFails = true;
        alphaSays = R::LeftOut;
        QVERIFY(poll(4));
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        betaFails = false;
        alphaSays = R::Named;
        QVERIFY(poll(6));
        QCOMPARE(markOf(*handler, scriptsMark), dated);

        alphaSays = R::Returned;
        QVERIFY(poll(8));
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{r});
        QCOMPARE(m_db->heldScripts.value(r), QStringLiteral("S-1"));
        QCOMPARE(markOf(*handler, scriptsMark), mark.addSecs(8 * 60));
    }

    // alpha returns R in a read whose hand-off the register fails, so the
    // mark holds; the next poll, the register healthy and every partner
    // whole, alpha leaves R out without a word; from then on it answers by
    // window. R was seen and not delivered: the mark stays at its date,
    // where the read that returned it found it, so the next poll from the
    // mark reads R again and
    // delivers it; or, should alpha never return it again, for as long as a
    // record named is waited for: then R is given up (logged once, shown
    // with alpha until the mark passes it) and the mark moves on.
    void aRecordSeenAndNotDeliveredHoldsTheMark_data()
    {
        QTest::addColumn<bool>("comesAgain");
        QTest::newRow("alpha returns it again") << true;
        QTest::newRow("alpha never returns it again") << false;
    }

    void aRecordSeenAndNotDeliveredHoldsTheMark()
    {
        QFETCH(bool, comesAgain);
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(comesAgain ? 3600 * 1000 : bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        const QDateTime dated = mark.addSecs(60);
        const QString r = QStringLiteral("a-r");
        bool leftOut = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            if (!leftOut && window.from <= dated && dated <= window.to)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            return complete;
        };
        bool registerFails = true;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);
        const auto poll = [&](int minutes) {
            return tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), mark.addSecs(60 * minutes), false))
                .has_value();
        };
        tvtest::LogCapture log;

        QVERIFY(poll(2));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        registerFails = false;
        leftOut = true;
        QVERIFY(poll(4));
        QCOMPARE(markOf(*handler, scriptsMark), dated);
        QVERIFY2(alpha->missingRecords().contains(r), qPrintable(alpha->missingRecords()));
        QVERIFY2(!log.messages(QStringLiteral("default")).filter(QStringLiteral("alpha left out 1 records of ")).isEmpty(),
                 qPrintable(log.messages(QStringLiteral("default")).join(u'\n')));

        leftOut = !comesAgain;
        if (comesAgain) {
            QVERIFY(poll(6));
            QCOMPARE(m_db->scriptCalls.size(), 2);
            QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{r});
            QCOMPARE(markOf(*handler, scriptsMark), mark.addSecs(6 * 60));
            QVERIFY(alpha->missingRecords().isEmpty());
            return;
        }
        QVERIFY(poll(6));
        QCOMPARE(markOf(*handler, scriptsMark), dated);
        QTest::qWait(bound);
        QVERIFY(poll(8));
        QCOMPARE(markOf(*handler, scriptsMark), mark.addSecs(8 * 60));
        const QString gaveUp = QStringLiteral("MissingItemBook    GAVE UP: alpha script a-r ");
        QCOMPARE(log.messages(QStringLiteral("default")).filter(gaveUp).size(), 1);
        QCOMPARE(alpha->missingRecords(),
                 QStringLiteral("Given up, left out by the partner before the register had them: a-r"));
        QVERIFY(poll(10));
        QCOMPARE(markOf(*handler, scriptsMark), mark.addSecs(10 * 60));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(gaveUp).size(), 1);
        QVERIFY(alpha->missingRecords().isEmpty());
        QCOMPARE(m_db->scriptCalls.size(), 1);
    }

    // A terminal asks again for a window that ended before the mark; alpha
    // returns R there, and the register fails that hand-off. No poll from the
    // mark reads that window again: R neither holds the mark nor is waited
    // for, nor given up past the bound, and the terminal hears nothing of
    // its window, which failed.
    void aRecordReturnedOnlyBehindTheMarkHoldsNothing()
    {
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        // Whole seconds, as a terminal's request carries them.
        const QDateTime mark = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
        const QDateTime dated = mark.addSecs(-900);
        const QString r = QStringLiteral("a-r");
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            if (window.from <= dated && dated <= window.to)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            return complete;
        };
        m_db->answerScripts = [&r](const QStringList &sources) {
            if (sources.contains(r))
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            return ScriptedDb::queued(sources);
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        m_terminal->say(DataType::PollPrescriptions, mark.addSecs(-1200).toString(Qt::TextDate) + u'|'
                                                         + mark.addSecs(-600).toString(Qt::TextDate)
                                                         + QStringLiteral("|false"));
        QVERIFY(tvtest::waitUntil([&] {
            return !log.messages(QStringLiteral("default"))
                        .filter(QStringLiteral("updatePrescriptions(prescriptions size 1)    COMPLETE"))
                        .isEmpty();
        }));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        // Polls from the mark, the last one past the bound: where the mark
        // stands after each, and what alpha shows.
        QList<QDateTime> marks;
        QStringList causes;
        for (const int minutes : {2, 4, 6}) {
            if (minutes == 6)
                QTest::qWait(bound);
            QVERIFY(tvtest::await(
                handler->pollPrescriptions(markOf(*handler, scriptsMark), mark.addSecs(60 * minutes), false)));
            marks << markOf(*handler, scriptsMark);
            causes << alpha->missingRecords();
        }
        QCOMPARE(marks, (QList<QDateTime>{mark.addSecs(120), mark.addSecs(240), mark.addSecs(360)}));
        QCOMPARE(causes, (QStringList{QString(), QString(), QString()}));
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.filter(QStringLiteral("GAVE UP")).isEmpty(), qPrintable(lines.join(u'\n')));
        QCOMPARE(m_db->scriptCalls.size(), 1);

        // A status answer comes after any outcome sent before it.
        m_terminal->say(DataType::IntegrationStatusRequest, QString());
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate), QStringList{});
    }

    // alpha returns two records in a read whose hand-off the register fails:
    // a-behind, dated behind where the polls from the mark read (the mark
    // less the buffer), and a-within, dated where they read. The polls from
    // the mark then go whole. a-behind holds nothing, whatever that read's
    // window: no poll from the mark returns it, so it is neither waited for
    // nor shown nor given up, and the mark moves. a-within the polls read
    // again: it goes to the register, or, should alpha leave it out, holds
    // the mark at its own date for the bound, is shown, given up once, and
    // the mark moves on.
    void aRecordAFailedReadReturnedHoldsOnlyAtItsDateWhereThePollsRead_data()
    {
        QTest::addColumn<int>("buffer");      // minutes the polls reach back
        QTest::addColumn<bool>("terminal");   // the failed read: a terminal's window, else a poll from the mark
        QTest::addColumn<int>("from");        // the terminal's window, minutes after the mark
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("shortenedTo"); // the buffer after the failed read; -1: as it was
        QTest::addColumn<int>("behind");      // the records' dates, minutes after the mark
        QTest::addColumn<int>("within");
        QTest::addColumn<bool>("leftOut");    // alpha leaves a-within out of the reads after
        // The mark stands an hour before now: "to 60" is now.
        QTest::newRow("a terminal's re-sync from hours back to now")
            << 0 << true << -180 << 60 << -1 << -30 << 10 << false;
        QTest::newRow("a terminal's re-sync to a minute past the mark")
            << 0 << true << -180 << 1 << -1 << -30 << 1 << false;
        QTest::newRow("a terminal's window ending five minutes before the mark, the polls reaching back ten")
            << 10 << true << -180 << -5 << -1 << -30 << -7 << false;
        QTest::newRow("the buffer shortened after a failed poll")
            << 10 << false << 0 << 0 << 0 << -8 << 10 << false;
        QTest::newRow("a terminal's window ending later in the day")
            << 0 << true << -180 << 540 << -1 << -30 << 10 << false;
        QTest::newRow("a terminal's re-sync to now, its record in reach then left out")
            << 0 << true << -180 << 60 << -1 << -30 << 10 << true;
        QTest::newRow("a terminal's window ending later in the day, its record in reach then left out")
            << 0 << true << -180 << 540 << -1 << -30 << 10 << true;
    }

    void aRecordAFailedReadReturnedHoldsOnlyAtItsDateWhereThePollsRead()
    {
        QFETCH(int, buffer);
        QFETCH(bool, terminal);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, shortenedTo);
        QFETCH(int, behind);
        QFETCH(int, within);
        QFETCH(bool, leftOut);
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        handler->setPrescriptionBufferMillisec(buffer * 60000);
        // Whole seconds, as a terminal's request carries them.
        const QDateTime mark = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        const QList<std::pair<QString, QDateTime>> records{{QStringLiteral("a-behind"), minutes(behind)},
                                                           {QStringLiteral("a-within"), minutes(within)}};
        bool dropsWithin = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (const auto &[id, dated] : records)
                if (window.from <= dated && dated <= window.to && !(dropsWithin && id == u"a-within"))
                    complete.prescriptions.append(tvtest::makeScript(id, dated));
            return complete;
        };
        bool registerFails = true;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        if (terminal) {
            m_terminal->say(DataType::PollPrescriptions, minutes(from).toString(Qt::TextDate) + u'|'
                                                             + minutes(to).toString(Qt::TextDate)
                                                             + QStringLiteral("|false"));
            QVERIFY(tvtest::waitUntil([&] {
                return !log.messages(QStringLiteral("default"))
                            .filter(QStringLiteral("updatePrescriptions(prescriptions size 2)    COMPLETE"))
                            .isEmpty();
            }));
        } else {
            QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
        }
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(m_db->scriptCalls[0].sources.size(), 2);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        if (shortenedTo >= 0)
            handler->setPrescriptionBufferMillisec(shortenedTo * 60000);

        // The polls from the mark, the register healthy: where the mark
        // stands after each, what alpha shows, and what reached the register.
        registerFails = false;
        dropsWithin = leftOut;
        const auto poll = [&] { return pollToNow(*handler); };
        const QDateTime firstEnd = poll();
        QVERIFY(firstEnd.isValid());
        const QString cause = alpha->missingRecords();
        QCOMPARE(markOf(*handler, scriptsMark), leftOut ? minutes(within) : firstEnd);
        QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(!cause.contains(QStringLiteral("a-behind")), qPrintable(cause));
        if (leftOut) {
            QVERIFY2(cause.startsWith(QStringLiteral("Waiting until ")), qPrintable(cause));
            QVERIFY2(cause.endsWith(QStringLiteral("for records the partner returned, then left out before the register "
                                                   "had them: a-within")),
                     qPrintable(cause));
            QCOMPARE(lines.filter(QStringLiteral("alpha left out 1 records of ")).size(), 1);
        } else {
            QCOMPARE(cause, QString());
            QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));
            QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{QStringLiteral("a-within")});
        }

        // Past the bound: what was held is given up once, and the mark moves.
        QTest::qWait(bound);
        const QDateTime secondEnd = poll();
        QVERIFY(secondEnd.isValid());
        QCOMPARE(markOf(*handler, scriptsMark), secondEnd);
        lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("GAVE UP: alpha script a-behind ")).isEmpty(), qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.filter(QStringLiteral("GAVE UP: alpha script a-within ")).size(), leftOut ? 1 : 0);
        QVERIFY(poll().isValid());
        QCOMPARE(alpha->missingRecords(), QString());
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate).size(), leftOut ? 0 : 1);
    }

    // alpha returns a-1 in a poll whose hand-off the register takes whole,
    // while beta fails and holds the mark. The next poll returns a-1 again,
    // unchanged, and a-2: a-1 stays back, as the register holds it as it is,
    // and the register fails the hand-off of a-2. Then alpha leaves a-1 out
    // without a word: the register has it, so that is alpha's word, not a
    // record held back on its way. Nothing holds the mark, nothing is shown,
    // and nothing is given up.
    void aRecordTheRegisterHoldsAsReturnedHoldsNothing()
    {
        constexpr int bound = 1000;
        store(QStringLiteral("Integration/missingItemBoundMillisec"), bound);
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        // a-<n> is dated n minutes after the mark.
        QStringList sources{QStringLiteral("a-1")};
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (const QString &source : std::as_const(sources))
                if (const QDateTime dated = mark.addSecs(60 * source.mid(2).toInt());
                    window.from <= dated && dated <= window.to)
                    complete.prescriptions.append(tvtest::makeScript(source, dated));
            return complete;
        };
        bool betaFails = true;
        beta->scriptsFor = failingReadsWhile(betaFails);
        bool registerFails = false;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);
        const auto poll = [&] { return pollToNow(*handler); };
        tvtest::LogCapture log;

        QVERIFY(poll().isValid());
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        betaFails = false;
        registerFails = true;
        sources << QStringLiteral("a-2");
        QVERIFY(poll().isValid());
        QCOMPARE(m_db->scriptCalls.size(), 2);
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{QStringLiteral("a-2")});
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        registerFails = false;
        sources.removeFirst();
        QDateTime end = poll();
        QVERIFY(end.isValid());
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{QStringLiteral("a-2")});
        QCOMPARE(markOf(*handler, scriptsMark), end);
        QCOMPARE(alpha->missingRecords(), QString());
        QTest::qWait(bound);
        end = poll();
        QCOMPARE(markOf(*handler, scriptsMark), end);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.filter(QStringLiteral("GAVE UP")).isEmpty(), qPrintable(lines.join(u'\n')));
    }

    // alpha returns 501 records in a poll whose hand-off goes in two
    // batches: the register answers the first, of 500, and fails the
    // second. The next poll, the register healthy, alpha leaves one of them
    // out without a word. One the register answered it has as alpha returned
    // it, whatever became of the batch after it: that is alpha's word, not a
    // record held back on its way, and nothing holds the mark, nothing is
    // shown, nothing is given up. One of the failed batch the register may
    // never have had: it holds the mark at its date for the bound, is
    // shown, and is given up once. So does one the register answered
    // without taking it, and one alpha returned a second, differing copy of
    // that went in the batch that failed (the register holds the first, not
    // alpha's last).
    void aRecordOfABatchTheRegisterAnsweredHoldsNothing_data()
    {
        QTest::addColumn<int>("leftOut"); // which record alpha leaves out
        QTest::addColumn<int>("answer"); // the register's code for it in the batch it answers
        QTest::addColumn<bool>("copyLater"); // alpha returns it again, differing, after a-500
        QTest::addColumn<bool>("holds");
        QTest::newRow("a record of the batch the register answered") << 0 << 1 << false << false;
        QTest::newRow("the record of the batch that failed") << 500 << 1 << false << true;
        QTest::newRow("a record of the answered batch the register did not take") << 0 << 0 << false << true;
        QTest::newRow("a record of the answered batch with a later copy in the batch that failed")
            << 0 << 1 << true << true;
    }

    void aRecordOfABatchTheRegisterAnsweredHoldsNothing()
    {
        QFETCH(int, leftOut);
        QFETCH(int, answer);
        QFETCH(bool, copyLater);
        QFETCH(bool, holds);
        constexpr int bound = 1000;
        const auto handler = alphaWaitingAtMost(bound);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        // a-<n> is dated n seconds after the mark.
        const auto dated = [&mark](int n) { return mark.addSecs(n + 1); };
        const QString left = QStringLiteral("a-%1").arg(leftOut);
        bool drops = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (int n = 0; n <= 500; ++n) {
                const QString source = QStringLiteral("a-%1").arg(n);
                if (window.from <= dated(n) && dated(n) <= window.to && !(drops && source == left))
                    complete.prescriptions.append(tvtest::makeScript(source, dated(n)));
            }
            if (copyLater && !drops)
                complete.prescriptions.append(tvtest::makeScript(left, dated(leftOut), QStringLiteral("S-2")));
            return complete;
        };
        // The batch that holds a-500 fails while `fails` holds.
        bool fails = true;
        m_db->answerScripts = [&](const QStringList &sources) {
            if (fails && sources.contains(QStringLiteral("a-500")))
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            db::Db::AddResult answers = ScriptedDb::queued(sources);
            for (qsizetype i = 0; i < sources.size(); ++i) {
                if (sources[i] == left)
                    (*answers)[i][QStringLiteral("responseID")] = answer;
            }
            return answers;
        };
        setMark(*handler, scriptsMark, mark);
        const auto poll = [&] { return pollToNow(*handler); };
        tvtest::LogCapture log;

        QVERIFY(poll().isValid());
        QCOMPARE(m_db->scriptCalls.size(), 2);
        QCOMPARE(m_db->scriptCalls[0].sources.size(), 500);
        QCOMPARE(m_db->scriptCalls[1].sources,
                 QStringList{QStringLiteral("a-500")} + (copyLater ? QStringList{left} : QStringList{}));
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        fails = false;
        drops = true;
        QDateTime end = poll();
        QVERIFY(end.isValid());
        const QString cause = alpha->missingRecords();
        QStringList lines = log.messages(QStringLiteral("default"));
        if (holds) {
            QCOMPARE(markOf(*handler, scriptsMark), dated(leftOut));
            QVERIFY2(cause.endsWith(QStringLiteral("left out before the register had them: ") + left), qPrintable(cause));
        } else {
            QCOMPARE(markOf(*handler, scriptsMark), end);
            QVERIFY2(cause.isEmpty(), qPrintable(cause));
            QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));
        }

        // Past the bound the mark moves whichever it was; only a record the
        // register may never have had is given up.
        QTest::qWait(bound);
        end = poll();
        QVERIFY(end.isValid());
        QCOMPARE(markOf(*handler, scriptsMark), end);
        lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(QStringLiteral("GAVE UP: alpha script ") + left + u' ').size(), holds ? 1 : 0);
    }

    // alpha and beta both find the poll's window past their caps. alpha reads
    // the first half whole, R among its records, but beta does not (still
    // past its cap, or failing it): the half's records are dropped before
    // their hand-off, and it is read again. The part alpha reads next (the
    // half's first quarter, or the second half) leaves R out, as R lies
    // elsewhere: no record was left out, nothing waits for R, and the mark
    // moves over every part that reached the register, as far as beta lets
    // it. R reaches the register once.
    void aPartDroppedBeforeItsHandOffHoldsNothing_data()
    {
        QTest::addColumn<bool>("betaFails");
        QTest::newRow("beta still past its cap") << false;
        QTest::newRow("beta fails the half") << true;
    }

    void aPartDroppedBeforeItsHandOffHoldsNothing()
    {
        QFETCH(bool, betaFails);
        store(QStringLiteral("Integration/missingItemBoundMillisec"), 3600 * 1000);
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        const QDateTime dated = minutes(20);
        const QString r = QStringLiteral("a-r");
        // alpha reads forty minutes whole; beta fifteen, or forty and fails
        // the first half of the first poll.
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (window.from.msecsTo(window.to) > 40 * 60000)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (window.from <= dated && dated <= window.to)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            return complete;
        };
        bool firstPoll = true;
        beta->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (window.from.msecsTo(window.to) > (betaFails ? 40 : 15) * 60000)
                return tip::SplitWindowResult{};
            if (betaFails && firstPoll && window.from == mark && window.to == minutes(30))
                return {};
            return tip::ScriptsCompleteResult{};
        };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(60), false), 30s));
        // alpha read the half and then the quarter that leaves R out.
        QVERIFY(alpha->scriptWindows.size() >= 3);
        QCOMPARE(alpha->scriptWindows[1].from, mark);
        QCOMPARE(alpha->scriptWindows[1].to, minutes(30));
        QCOMPARE(alpha->scriptWindows[2].from, betaFails ? minutes(30) : mark);
        QCOMPARE(alpha->scriptWindows[2].to, betaFails ? minutes(60) : minutes(15));
        QCOMPARE(markOf(*handler, scriptsMark), betaFails ? mark : minutes(60));
        QCOMPARE(alpha->missingRecords(), QString());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));

        // The next poll reads on from the mark.
        firstPoll = false;
        QVERIFY(tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), minutes(70), false), 30s));
        QCOMPARE(markOf(*handler, scriptsMark), minutes(70));
        int deliveries = 0;
        for (const ScriptedDb::Call &call : std::as_const(m_db->scriptCalls))
            deliveries += int(call.sources.count(r));
        QCOMPARE(deliveries, 1);
        QCOMPARE(alpha->missingRecords(), QString());
        QCOMPARE(m_db->liveRecords(), 0);
    }

    // alpha and beta both find the poll's window past their caps. Reading the
    // first half, alpha names X and does not return it (being saved), and
    // beta is still past its cap: the half is dropped before its hand-off
    // and read again in quarters, where alpha returns X. Every part reached
    // the register and nothing is waited for: the dropped half holds the
    // mark no more than its records do, and the mark passes the window.
    void aRecordNamedInADroppedPartAndReturnedLaterHoldsNothing()
    {
        store(QStringLiteral("Integration/missingItemBoundMillisec"), 3600 * 1000);
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        const QDateTime dated = minutes(5);
        const QString x = QStringLiteral("a-x");
        bool saved = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (window.from.msecsTo(window.to) > 40 * 60000)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (window.from <= dated && dated <= window.to) {
                if (saved)
                    complete.prescriptions.append(tvtest::makeScript(x, dated));
                else
                    complete.missing = {{x, QStringLiteral("being saved")}};
                saved = true;
            }
            return complete;
        };
        beta->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (window.from.msecsTo(window.to) > 15 * 60000)
                return tip::SplitWindowResult{};
            return tip::ScriptsCompleteResult{};
        };
        setMark(*handler, scriptsMark, mark);

        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(60), false), 30s));
        // The half that named X, then the quarter that returned it.
        QVERIFY(alpha->scriptWindows.size() >= 3);
        QCOMPARE(alpha->scriptWindows[1].to, minutes(30));
        QCOMPARE(alpha->scriptWindows[2].to, minutes(15));
        int deliveries = 0;
        for (const ScriptedDb::Call &call : std::as_const(m_db->scriptCalls))
            deliveries += int(call.sources.count(x));
        QCOMPARE(deliveries, 1);
        QCOMPARE(alpha->missingRecords(), QString());
        QCOMPARE(markOf(*handler, scriptsMark), minutes(60));
    }

    // The register fails a poll's hand-off, R among its records. By the next
    // poll the window is past alpha's cap and read in halves, R in the later
    // one: the earlier half leaves R out as R lies elsewhere, and the later
    // one brings it to the register. Every part reached the register, so the
    // mark passes them all, and nothing says alpha left a record out.
    void aRecordAnEarlierPollReturnedInALaterPartHoldsNothing()
    {
        const auto handler = alphaWaitingAtMost(3600 * 1000);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        const QDateTime dated = minutes(40);
        const QString r = QStringLiteral("a-r");
        bool overCap = false;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (overCap && !window.part)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (window.from <= dated && dated <= window.to)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            return complete;
        };
        bool registerFails = true;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(50), false), 30s));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        registerFails = false;
        overCap = true;
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(60), false), 30s));
        // The halves, in order, the later one with R.
        QCOMPARE(alpha->scriptWindows.size(), 4);
        QCOMPARE(alpha->scriptWindows[2].to, minutes(30));
        QCOMPARE(alpha->scriptWindows[3].from, minutes(30));
        QCOMPARE(m_db->scriptCalls.size(), 2);
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{r});
        QCOMPARE(markOf(*handler, scriptsMark), minutes(60));
        QCOMPARE(alpha->missingRecords(), QString());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(QStringLiteral("alpha left out ")).isEmpty(), qPrintable(lines.join(u'\n')));
    }

    // As above, but neither half brings R, wherever it lies: the half that
    // reaches over R's date leaves it out (the earlier half, or the later
    // one with the earlier before it), and alpha says so once; a half before
    // it may only not reach it, so the mark moves over it to R's date at
    // most. The mark waits at R's date, and passes R only once R reaches the
    // register.
    void aRecordAnEarlierPollReturnedThatNoPartBringsHoldsTheMark_data()
    {
        QTest::addColumn<int>("datedAfter"); // minutes after the mark
        QTest::newRow("in the earlier half") << 10;
        QTest::newRow("in the later half") << 40;
    }

    void aRecordAnEarlierPollReturnedThatNoPartBringsHoldsTheMark()
    {
        QFETCH(int, datedAfter);
        const auto handler = alphaWaitingAtMost(3600 * 1000);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        const QDateTime dated = minutes(datedAfter);
        const QString r = QStringLiteral("a-r");
        bool overCap = false;
        bool returnsR = true;
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (overCap && !window.part)
                return tip::SplitWindowResult{};
            tip::ScriptsCompleteResult complete;
            if (returnsR && window.from <= dated && dated <= window.to)
                complete.prescriptions.append(tvtest::makeScript(r, dated));
            return complete;
        };
        bool registerFails = true;
        m_db->answerScripts = failingWhile(registerFails);
        setMark(*handler, scriptsMark, mark);

        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(50), false), 30s));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        registerFails = false;
        overCap = true;
        returnsR = false;
        tvtest::LogCapture log;
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(60), false), 30s));
        QCOMPARE(alpha->scriptWindows.size(), 4);
        QCOMPARE(alpha->scriptWindows[3].from, minutes(30));
        QCOMPARE(markOf(*handler, scriptsMark), dated);
        QVERIFY2(alpha->missingRecords().contains(QStringLiteral("returned, then left out"))
                     && alpha->missingRecords().contains(r),
                 qPrintable(alpha->missingRecords()));
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(QStringLiteral("alpha left out 1 records")).size(), 1);

        // R comes: it reaches the register, and the mark passes it.
        overCap = false;
        returnsR = true;
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, minutes(70), false), 30s));
        QCOMPARE(m_db->scriptCalls.constLast().sources, QStringList{r});
        QCOMPARE(markOf(*handler, scriptsMark), minutes(70));
        QCOMPARE(alpha->missingRecords(), QString());
    }

    // The bound a pharmacy stores is a whole number of milliseconds from 1
    // to a year; anything else is said once, and the default of four hours
    // waited instead.
    void theStoredBoundIsChecked_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<bool>("refused");
        const qint64 fourHours = 4 * 3600 * 1000;
        QTest::newRow("two hours") << QStringLiteral("7200000") << qint64(7200000) << false;
        QTest::newRow("text") << QStringLiteral("four hours") << fourHours << true;
        QTest::newRow("zero") << QStringLiteral("0") << fourHours << true;
        QTest::newRow("negative") << QStringLiteral("-3600000") << fourHours << true;
        QTest::newRow("past a year") << QStringLiteral("9223372036854775807") << fourHours << true;
    }

    void theStoredBoundIsChecked()
    {
        QFETCH(QString, stored);
        QFETCH(qint64, bound);
        QFETCH(bool, refused);
        store(QStringLiteral("Integration/missingItemBoundMillisec"), stored);
        tvtest::LogCapture log;
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->scriptsFor = [](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            complete.missing = {{QStringLiteral("a-9"), QStringLiteral("never returned")}};
            return complete;
        };
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(tvtest::await(handler->pollPrescriptions(before.addSecs(-60), before, false)));
        const QDateTime after = QDateTime::currentDateTime();
        const auto until = [&](const QDateTime &at) {
            return QStringLiteral("Waiting until %1 ").arg(at.addMSecs(bound).toString(QStringLiteral("yyyy-MM-dd hh:mm")));
        };
        const QString cause = alpha->missingRecords();
        QVERIFY2(cause.startsWith(until(before)) || cause.startsWith(until(after)), qPrintable(cause));
        const QStringList said = log.messages(QStringLiteral("default")).filter(QStringLiteral("missingItemBoundMillisec"));
        QCOMPARE(said.size(), refused ? 1 : 0);
        if (refused)
            QVERIFY2(said[0].contains(stored) && said[0].contains(QStringLiteral("the default of 14400000 milliseconds")),
                     qPrintable(said[0]));
    }

    // An integration that goes in the middle of a poll (while it is tested,
    // or while another is polled, before its turn) had records of the window
    // nobody read: the mark stays, and the partners after it are still
    // polled and their records handed over.
    void anIntegrationGoneMidPollKeepsTheMark_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("while it is tested") << QStringLiteral("tested");
        QTest::newRow("before its turn") << QStringLiteral("before its turn");
        QTest::newRow("while it is polled") << QStringLiteral("polled");
    }

    void anIntegrationGoneMidPollKeepsTheMark()
    {
        QFETCH(QString, when);
        const auto handler = makeHandler({QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        QPointer<ScriptedIntegration> beta = integration(*handler, QStringLiteral("beta"));
        ScriptedIntegration *gamma = integration(*handler, QStringLiteral("gamma"));
        alpha->switchOn();
        beta->switchOn(when != QLatin1String("tested"));
        beta->reachable = true;
        gamma->switchOn();
        gamma->scriptAnswers.enqueue([] { return scripts({QStringLiteral("g-1")}); });
        if (when == QLatin1String("tested"))
            beta->whileTesting = [beta] { delete beta.data(); };
        else if (when == QLatin1String("before its turn"))
            alpha->scriptAnswers.enqueue([beta] {
                delete beta.data();
                return scripts({});
            });
        else
            beta->holdPolls = true;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;

        auto poll = handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false);
        if (when == QLatin1String("polled")) {
            QVERIFY(tvtest::waitUntil([&] { return beta->heldPolls() == 1; }));
            delete beta.data();
        }
        QVERIFY(tvtest::await(std::move(poll)));

        QVERIFY(!beta);
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(m_db->scriptCalls[0].sources, QStringList{QStringLiteral("g-1")});
        QCOMPARE(gamma->scriptWindows.size(), 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("IntegrationHandler::pollPrescriptions    FAILED: The integration beta went "
                                             "in the middle of the poll")));
    }

    // A window past an integration's cap is read again from it in halves of
    // its time (halved again while still too large, at most sixteen times a
    // poll), each part handed over in order and the mark moved over each part
    // read whole; every split is logged. A part that fails holds the mark
    // before it, and the parts after it are read and handed over all the
    // same. The other integrations' records of
    // the whole window go once. While another partner fails, the parts are
    // read and handed over all the same, but the mark stays; while the
    // register fails the rest of the poll, no part is read.
    void aWindowPastACapIsReadInParts_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<int>("fitsMinutes");   // alpha reads a window of at most this length whole
        QTest::addColumn<int>("failingPart");   // alpha fails its nth part read; 0 never
        QTest::addColumn<bool>("betaFails");
        QTest::addColumn<bool>("registerFailsBeta"); // the register fails the hand-off of beta's record
        QTest::addColumn<int>("parts");         // parts alpha read whole and handed over
        QTest::addColumn<int>("splits");
        QTest::addColumn<int>("markAfterPart"); // the mark stands at the end of this part; -1 not moved
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "one and a half times the cap") << invoicePoll << 40 << 0 << false << false << 2 << 1 << 2;
            QTest::newRow(kind + "four times the cap") << invoicePoll << 15 << 0 << false << false << 4 << 3 << 4;
            QTest::newRow(kind + "the second part fails") << invoicePoll << 40 << 2 << false << false << 1 << 1 << 1;
            QTest::newRow(kind + "the first of four parts fails") << invoicePoll << 15 << 1 << false << false << 3 << 3 << -1;
            QTest::newRow(kind + "the second of four parts fails") << invoicePoll << 15 << 2 << false << false << 3 << 3 << 1;
            QTest::newRow(kind + "another partner fails") << invoicePoll << 40 << 0 << true << false << 2 << 1 << -1;
            QTest::newRow(kind + "the register fails the rest") << invoicePoll << 40 << 0 << false << true << 0 << 0 << -1;
            QTest::newRow(kind + "never fits") << invoicePoll << 0 << 0 << false << false << 0 << 16 << -1;
        }
    }

    void aWindowPastACapIsReadInParts()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(int, fitsMinutes);
        QFETCH(int, failingPart);
        QFETCH(bool, betaFails);
        QFETCH(bool, registerFailsBeta);
        QFETCH(int, parts);
        QFETCH(int, splits);
        QFETCH(int, markAfterPart);
        const auto [handler, alpha, beta] = alphaAndBeta();
        // alpha's records: one per part it reads whole, named by the part's
        // window; too long a window asks to be read in parts.
        QList<ScriptedIntegration::Window> whole;
        // The parts alpha read whole or failed, in the order read.
        QList<ScriptedIntegration::Window> read;
        int reads = 0;
        const auto alphaAnswer = [&](const ScriptedIntegration::Window &window) -> int {
            if (window.from.msecsTo(window.to) > fitsMinutes * 60000)
                return 3;
            read.append(window);
            if (++reads == failingPart)
                return 0;
            whole.append(window);
            return 1;
        };
        const auto name = [](const ScriptedIntegration::Window &window) {
            return QStringLiteral("a-") + window.to.toString(Qt::ISODateWithMs);
        };
        if (invoicePoll) {
            alpha->invoicesFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::InvoicesResult {
                const int outcome = alphaAnswer(window);
                if (outcome == 3)
                    return tip::SplitWindowResult{};
                return outcome == 1 ? invoices({name(window)}) : IntegrationApi::InvoicesResult{};
            };
            beta->invoiceAnswers.enqueue([betaFails] {
                return betaFails ? IntegrationApi::InvoicesResult{} : invoices({QStringLiteral("b-1")});
            });
        } else {
            alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
                const int outcome = alphaAnswer(window);
                if (outcome == 3)
                    return tip::SplitWindowResult{};
                return outcome == 1 ? scripts({name(window)}) : IntegrationApi::ScriptsResult{};
            };
            beta->scriptAnswers.enqueue([betaFails] {
                return betaFails ? IntegrationApi::ScriptsResult{} : scripts({QStringLiteral("b-1")});
            });
        }
        if (registerFailsBeta) {
            m_db->answerScripts = m_db->answerInvoices = [](const QStringList &sources) {
                if (sources.contains(QStringLiteral("b-1")))
                    return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
                return ScriptedDb::queued(sources);
            };
        }
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime to = QDateTime::currentDateTime();
        const QDateTime mark = to.addSecs(-3600);
        setMark(*handler, markKey, mark);
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                          : handler->pollPrescriptions(mark, to, false), 30s));

        const auto &windows = invoicePoll ? alpha->invoiceWindows : alpha->scriptWindows;
        QVERIFY(!windows.first().part);
        if (registerFailsBeta)
            QCOMPARE(windows.size(), 1);
        QCOMPARE(whole.size(), parts);
        // The parts read tile the window from its start, in order, each one
        // a part whose end is binding.
        QDateTime next = mark;
        for (const auto &part : std::as_const(read)) {
            QCOMPARE(part.from, next);
            QVERIFY(part.part);
            next = part.to;
        }
        if (!read.isEmpty())
            QCOMPARE(next, to);
        // What reached the register: beta's record once, with the whole
        // window, then each of alpha's parts in a hand-off of its own.
        const auto &calls = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        QList<QStringList> handed;
        for (const auto &call : calls)
            handed << call.sources;
        QList<QStringList> expected;
        if (!betaFails)
            expected << QStringList{QStringLiteral("b-1")};
        for (const auto &part : std::as_const(whole))
            expected << QStringList{name(part)};
        QCOMPARE(handed, expected);
        QCOMPARE(markOf(*handler, markKey), markAfterPart < 0 ? mark : whole.at(markAfterPart - 1).to);
        const QString poll = invoicePoll ? QStringLiteral("IntegrationHandler::pollInvoices    ")
                                         : QStringLiteral("IntegrationHandler::pollPrescriptions    ");
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(poll + QStringLiteral("alpha holds more in ")).filter(QStringLiteral("split at ")).size(), splits);
        QCOMPARE(lines.filter(poll + QStringLiteral("FAILED: alpha holds more in ")).size(), fitsMinutes == 0 ? 1 : 0);
        QCOMPARE(lines.filter(poll + QStringLiteral("alpha holds more in ")).filter(QStringLiteral("read in parts once the register takes the rest")).size(),
                 registerFailsBeta ? 1 : 0);
        QVERIFY(alpha->isActive());
    }

    // While the mark is held, the next poll splits alpha's window where the
    // last one did, at once, and halves only what is new past the cap; once
    // the mark has moved past them, those splits are forgotten.
    void aHeldWindowIsSplitWhereTheLastPollSplitIt()
    {
        const auto [handler, alpha, beta] = alphaAndBeta();
        // alpha reads at most fifteen minutes whole; beta fails until told.
        alpha->scriptsFor = [](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            if (window.from.msecsTo(window.to) > 15 * 60000)
                return tip::SplitWindowResult{};
            return tip::ScriptsCompleteResult{};
        };
        bool betaFails = true;
        beta->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            return betaFails ? IntegrationApi::ScriptsResult{} : tip::ScriptsCompleteResult{};
        };
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3 * 3600);
        const auto minutes = [&](int after) { return mark.addSecs(after * 60); };
        setMark(*handler, scriptsMark, mark);
        tvtest::LogCapture log;
        // The parts alpha read and the splits logged by one poll to `to`.
        const auto poll = [&](const QDateTime &to) {
            const qsizetype readsBefore = alpha->scriptWindows.size();
            const qsizetype linesBefore = log.messages(QStringLiteral("default")).size();
            const bool ended = tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark), to, false)).has_value();
            QList<std::pair<int, int>> parts;
            for (qsizetype i = readsBefore; i < alpha->scriptWindows.size(); ++i) {
                const auto &window = alpha->scriptWindows[i];
                if (window.part)
                    parts.append({int(mark.secsTo(window.from) / 60), int(mark.secsTo(window.to) / 60)});
            }
            const QStringList lines = log.messages(QStringLiteral("default")).mid(linesBefore);
            return std::tuple{ended, parts, lines.filter(QStringLiteral("split at ")).size(),
                              lines.filter(QStringLiteral("split where earlier polls split it")).size()};
        };
        using Parts = QList<std::pair<int, int>>;

        auto [ended, parts, splits, resumed] = poll(minutes(60));
        QVERIFY(ended);
        QCOMPARE(parts, (Parts{{0, 30}, {0, 15}, {15, 30}, {30, 60}, {30, 45}, {45, 60}}));
        QCOMPARE(splits, 3);
        QCOMPARE(resumed, 0);

        std::tie(ended, parts, splits, resumed) = poll(minutes(64));
        QVERIFY(ended);
        QCOMPARE(parts, (Parts{{0, 15}, {15, 30}, {30, 45}, {45, 64}, {45, 54}, {54, 64}}));
        QCOMPARE(splits, 1);
        QCOMPARE(resumed, 1);
        QCOMPARE(markOf(*handler, scriptsMark), mark);

        // beta answers: the mark passes every part, and the splits go with it.
        betaFails = false;
        std::tie(ended, parts, splits, resumed) = poll(minutes(70));
        QVERIFY(ended);
        QCOMPARE(markOf(*handler, scriptsMark), minutes(70));
        std::tie(ended, parts, splits, resumed) = poll(minutes(100));
        QVERIFY(ended);
        QCOMPARE(parts, (Parts{{70, 85}, {85, 100}}));
        QCOMPARE(resumed, 0);
    }

    // While beta fails, every poll reads alpha's window, too large for one
    // read, in parts from the held mark: each record of the parts reaches
    // the register once, the poll it is first read in, and later ones only
    // as beta's failure ends and the mark moves.
    void partsReadWhileAPartnerFailsGoOnce()
    {
        const auto [handler, alpha, beta] = alphaAndBeta();
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        // alpha's records, one a minute from the mark on; a window of more
        // than twenty is past its cap.
        QList<QDateTime> dispensed;
        for (int minute = 1; minute <= 30; ++minute)
            dispensed << mark.addSecs(minute * 60);
        alpha->scriptsFor = [&](const ScriptedIntegration::Window &window) -> IntegrationApi::ScriptsResult {
            tip::ScriptsCompleteResult complete;
            for (qsizetype i = 0; i < dispensed.size(); ++i)
                if (window.from <= dispensed[i] && dispensed[i] <= window.to)
                    complete.prescriptions.append(tvtest::makeScript(QStringLiteral("a-%1").arg(i + 1), dispensed[i]));
            if (complete.prescriptions.size() > 20) {
                qDeleteAll(complete.prescriptions);
                return tip::SplitWindowResult{};
            }
            return complete;
        };
        bool betaFails = true;
        beta->scriptsFor = [&](const ScriptedIntegration::Window &) -> IntegrationApi::ScriptsResult {
            return betaFails ? IntegrationApi::ScriptsResult{} : tip::ScriptsCompleteResult{};
        };
        setMark(*handler, scriptsMark, mark);
        QMap<QString, int> deliveries;
        const auto poll = [&] {
            const qsizetype before = m_db->scriptCalls.size();
            const bool ended = tvtest::await(handler->pollPrescriptions(markOf(*handler, scriptsMark),
                                                                        QDateTime::currentDateTime(), false))
                                   .has_value();
            for (qsizetype i = before; i < m_db->scriptCalls.size(); ++i)
                for (const QString &source : std::as_const(m_db->scriptCalls[i].sources))
                    ++deliveries[source];
            return ended;
        };

        QVERIFY(poll());
        QCOMPARE(deliveries.size(), 30);
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        QVERIFY(poll());
        QVERIFY(poll());
        QCOMPARE(markOf(*handler, scriptsMark), mark);
        betaFails = false;
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(poll());
        QVERIFY(markOf(*handler, scriptsMark) >= before);
        QCOMPARE(deliveries.size(), 30);
        for (auto it = deliveries.cbegin(); it != deliveries.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(QStringLiteral("%1 went %2 times").arg(it.key()).arg(it.value())));
        QCOMPARE(m_db->liveRecords(), 0);
    }

    void invoiceLogLines()
    {
        m_db->answerInvoices = [](const QStringList &) {
            return db::Db::AddResult(QList<QVariantMap>{
                {{QStringLiteral("responseID"), 2}, {QStringLiteral("responseMessage"), QStringLiteral("Updated")}}});
        };
        const auto handler = makeHandler({});
        const QList<IntegrationInvoiceLine> lines{
            {QStringLiteral("111"), QStringLiteral("Oxycodone 5mg"), QStringLiteral("OXYCODONE 5MG TAB"), 2.5, true},
            {QStringLiteral("222"), QStringLiteral("Paracetamol"), QStringLiteral("PARACETAMOL 500MG"), 12345678, false}};
        tvtest::LogCapture log;
        IntegrationInvoiceItem *invoice =
            tvtest::makeInvoice(QStringLiteral("fo-1"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)), lines);
        const auto accepted = tvtest::await(handler->updateInvoices({invoice}, false));
        QVERIFY(accepted && *accepted);
        const QString p = QStringLiteral("IntegrationHandler::updateInvoices(invoices size 1)    ");
        const QStringList expected{
            p + QStringLiteral("START"),
            p + QStringLiteral("        Updated, sourceID: fo-1, invoiceNumber: INV-fo-1"),
            p + QStringLiteral("            name: Oxycodone 5mg, tpp: 111, matchName: OXYCODONE 5MG TAB, S8: true, "
                               "quantity: 2.5"),
            p + QStringLiteral("            name: Paracetamol, tpp: 222, matchName: PARACETAMOL 500MG, S8: false, "
                               "quantity: 1.23457e+07"),
            p + QStringLiteral("COMPLETE"),
        };
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("IntegrationHandler::")), expected);
        QVERIFY(m_terminal->waitFor(DataType::InvoiceUpdate));
        QCOMPARE(m_terminal->messages(DataType::InvoiceUpdate).constFirst(), outcome({}, {QStringLiteral("fo-1")}, {}));
    }

    // Records dated before the epoch's calendar day stay out of the register;
    // one of that very day goes in, whatever its time.
    void epochFilter()
    {
        const auto handler = makeHandler({});
        handler->setEpochDate(QDateTime(QDate(2024, 3, 1), QTime(15, 0)));
        tvtest::LogCapture log;
        QList<IntegrationItem *> items{
            tvtest::makeScript(QStringLiteral("late-feb"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))),
            tvtest::makeScript(QStringLiteral("first-thing"), QDateTime(QDate(2024, 3, 1), QTime(0, 0))),
            tvtest::makeScript(QStringLiteral("last-thing"), QDateTime(QDate(2024, 3, 1), QTime(23, 59)))};
        const QPointer<QObject> filtered = items[0];
        QVERIFY(tvtest::await(handler->updatePrescriptions(items, false)));
        QCOMPARE(m_db->scriptCalls.size(), 1);
        QCOMPARE(m_db->scriptCalls[0].sources, (QStringList{QStringLiteral("first-thing"), QStringLiteral("last-thing")}));
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("IntegrationHandler::updatePrescriptions        Before Epoch Date: "
                                             "sourceID: late-feb, scriptNumber: S-1, name: Amoxil, tpp: 12345678, "
                                             "matchName: AMOXICILLIN 500MG CAP, S8: false")));
        QVERIFY(!filtered);
        QCOMPARE(m_db->liveRecords(), 0);

        // Invoices by their received date; the whole list filtered away
        // still reaches the backend, empty.
        QVERIFY(tvtest::await(handler->updateInvoices(
            {tvtest::makeInvoice(QStringLiteral("old"), QDateTime(QDate(2024, 2, 1), QTime(8, 0)))}, false)));
        QCOMPARE(m_db->invoiceCalls.size(), 1);
        QVERIFY(m_db->invoiceCalls[0].sources.isEmpty());
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("IntegrationHandler::updateInvoices(invoices size 1)            Before "
                                             "Epoch Date: sourceID: old, invoiceNumber: INV-old")));

        // An invalid epoch date turns the filter off.
        handler->setEpochDate(QDateTime());
        QVERIFY(tvtest::await(handler->updatePrescriptions(
            {tvtest::makeScript(QStringLiteral("ancient"), QDateTime(QDate(1999, 1, 1), QTime(0, 0)))}, false)));
        QCOMPARE(m_db->scriptCalls.last().sources, QStringList{QStringLiteral("ancient")});
    }

    // A long hand-off is logged in slices with the event loop running in
    // between; nothing is lost on the way and the outcome lists every record.
    void longHandOffsStayWhole()
    {
        const auto handler = makeHandler({});
        handler->setEpochDate(QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
        QList<IntegrationItem *> items;
        QStringList expected;
        for (int i = 0; i < 900; ++i) {
            const bool old = i % 3 == 0;
            const QString source = QStringLiteral("s-%1").arg(i);
            items << tvtest::makeScript(source, old ? QDateTime(QDate(2024, 2, 1), QTime(9, 0))
                                                    : QDateTime(QDate(2024, 3, 2), QTime(9, 0)));
            if (!old)
                expected << source;
        }
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(0);
        tvtest::LogCapture log;
        QVERIFY(tvtest::await(handler->updatePrescriptions(items, false)));
        ticker.stop();
        QVERIFY2(ticks > 0, "the event loop never ran during the hand-off");
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(QStringLiteral("Before Epoch Date")).size(), 300);
        QCOMPARE(lines.filter(QStringLiteral("        queued s-")).size(), 600);
        QCOMPARE(lines.constLast(), QStringLiteral("IntegrationHandler::updatePrescriptions(prescriptions size 900)    COMPLETE"));
        QVERIFY(m_terminal->waitFor(DataType::PrescriptionUpdate));
        QCOMPARE(m_terminal->messages(DataType::PrescriptionUpdate).constFirst(), outcome(expected, {}, {}));
        QCOMPARE(m_db->liveRecords(), 0);
    }

    // A long window goes to the backend in batches of 500. A batch that
    // fails ends the hand-off: the rest is not sent, nothing is announced,
    // every record is deleted and the mark stays. The next poll sends the
    // whole window again, and only once every batch is taken does the mark
    // move and the terminals hear of all of it.
    void longWindowsGoInBatches_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::newRow("scripts") << false;
        QTest::newRow("invoices") << true;
    }

    void longWindowsGoInBatches()
    {
        QFETCH(bool, invoicePoll);
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        QStringList sources;
        for (int i = 0; i < 1200; ++i)
            sources << QStringLiteral("r-%1").arg(i);
        for (int poll = 0; poll < 2; ++poll) {
            if (invoicePoll)
                alpha->invoiceAnswers.enqueue([sources] { return invoices(sources); });
            else
                alpha->scriptAnswers.enqueue([sources] { return scripts(sources); });
        }
        int calls = 0;
        const auto answer = [&calls](const QStringList &batch) {
            // The second call of the first poll fails.
            if (++calls == 2)
                return db::Db::AddResult(std::unexpected(QStringLiteral("(5) Operation canceled")));
            return ScriptedDb::queued(batch);
        };
        m_db->answerScripts = m_db->answerInvoices = answer;
        const QString markKey = invoicePoll ? invoicesMark : scriptsMark;
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        setMark(*handler, markKey, mark);
        const DataType update = invoicePoll ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        const auto &made = invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls;
        const auto batchSizes = [&] {
            QList<qsizetype> sizes;
            for (const ScriptedDb::Call &call : made)
                sizes << call.sources.size();
            return sizes;
        };
        const auto poll = [&](const QDateTime &to) {
            return tvtest::await(invoicePoll ? handler->pollInvoices(mark, to, false)
                                             : handler->pollPrescriptions(mark, to, false));
        };

        QVERIFY(poll(QDateTime::currentDateTime()));
        QCOMPARE(batchSizes(), (QList<qsizetype>{500, 500}));
        QCOMPARE(made[0].sources, sources.mid(0, 500));
        QCOMPARE(made[1].sources, sources.mid(500, 500));
        QCOMPARE(markOf(*handler, markKey), mark);
        QCOMPARE(m_db->liveRecords(), 0);
        QTest::qWait(50);
        QVERIFY(m_terminal->messages(update).isEmpty());

        const QDateTime to = QDateTime::currentDateTime();
        QVERIFY(poll(to));
        QCOMPARE(batchSizes(), (QList<qsizetype>{500, 500, 500, 500, 200}));
        QStringList resent;
        for (qsizetype i = 2; i < made.size(); ++i)
            resent << made[i].sources;
        QCOMPARE(resent, sources);
        QCOMPARE(markOf(*handler, markKey), to);
        QVERIFY(m_terminal->waitFor(update));
        QCOMPARE(m_terminal->messages(update), QStringList{outcome(sources, {}, {})});
        QCOMPARE(m_db->liveRecords(), 0);
    }

    void epochAndBufferSetters()
    {
        const auto handler = makeHandler({});
        QSignalSpy epoch(handler.get(), &IntegrationHandler::epochDateChanged);
        QSignalSpy buffer(handler.get(), &IntegrationHandler::invoiceBufferMillisecChanged);
        handler->setEpochDate(QDateTime());
        handler->setEpochDate(QDateTime());
        QCOMPARE(epoch.count(), 2);
        handler->setInvoiceBufferMillisec(5000);
        handler->setInvoiceBufferMillisec(5000);
        QCOMPARE(buffer.count(), 1);
        QCOMPARE(stored(QStringLiteral("Integration/invoiceBufferMillisec")).toInt(), 5000);
        handler->setPrescriptionBufferMillisec(250);
        QCOMPARE(stored(QStringLiteral("Integration/prescriptionBufferMillisec")).toInt(), 250);
    }

    // What a terminal's poll request asks for: the window (moved back by the
    // buffer) and the ignore-removed flag.
    void pollRequests_data()
    {
        QTest::addColumn<bool>("invoicePoll");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QDateTime>("from"); // invalid: the stored mark
        QTest::addColumn<QDateTime>("to");   // invalid: now
        QTest::addColumn<bool>("ignoreRemoved");
        const QDateTime start(QDate(2024, 3, 1), QTime(8, 0));
        const QDateTime end(QDate(2024, 3, 2), QTime(18, 30));
        const QString window = start.toString(Qt::TextDate) + u'|' + end.toString(Qt::TextDate);
        for (const bool invoicePoll : {false, true}) {
            const QByteArray kind = invoicePoll ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "empty window") << invoicePoll << QStringLiteral("||false") << QDateTime() << QDateTime()
                                                 << false;
            QTest::newRow(kind + "exact window") << invoicePoll << window + QStringLiteral("|true") << start << end << true;
            QTest::newRow(kind + "flag only when exactly true")
                << invoicePoll << window + QStringLiteral("|TRUE") << start << end << false;
            QTest::newRow(kind + "unreadable dates") << invoicePoll << QStringLiteral("yesterday|today|true")
                                                     << QDateTime() << QDateTime() << true;
            QTest::newRow(kind + "start only") << invoicePoll << start.toString(Qt::TextDate) + QStringLiteral("||true")
                                               << start << QDateTime() << true;
        }
    }

    void pollRequests()
    {
        QFETCH(bool, invoicePoll);
        QFETCH(QString, payload);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(bool, ignoreRemoved);
        const QDateTime mark(QDate(2024, 2, 20), QTime(6, 0));
        store(invoicePoll ? invoicesMark : scriptsMark, mark);
        const auto handler = makeHandler({QStringLiteral("alpha")});
        handler->setPrescriptionBufferMillisec(1000);
        handler->setInvoiceBufferMillisec(2000);
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        const auto found = [](const QString &source) { return QStringList{source}; };
        alpha->scriptAnswers.enqueue([&] { return scripts(found(QStringLiteral("s"))); });
        alpha->invoiceAnswers.enqueue([&] { return invoices(found(QStringLiteral("i"))); });

        const QDateTime before = QDateTime::currentDateTime();
        m_terminal->say(invoicePoll ? DataType::PollInvoices : DataType::PollPrescriptions, payload);
        const auto &windows = invoicePoll ? alpha->invoiceWindows : alpha->scriptWindows;
        QVERIFY(tvtest::waitUntil([&] { return windows.size() == 1; }));
        QVERIFY((invoicePoll ? alpha->scriptWindows : alpha->invoiceWindows).isEmpty());
        const int buffer = invoicePoll ? 2000 : 1000;
        QCOMPARE(windows[0].from, (from.isValid() ? from : mark).addMSecs(-buffer));
        if (to.isValid())
            QCOMPARE(windows[0].to, to);
        else
            QVERIFY(windows[0].to >= before && windows[0].to <= QDateTime::currentDateTime());
        QVERIFY(tvtest::waitUntil([&] { return (invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls).size() == 1; }));
        QCOMPARE((invoicePoll ? m_db->invoiceCalls : m_db->scriptCalls)[0].ignoreRemoved, ignoreRemoved);
    }

    void malformedPollRequestsAreIgnored()
    {
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        tvtest::LogCapture log;
        m_terminal->say(DataType::PollPrescriptions, QStringLiteral("|"));
        m_terminal->say(DataType::PollInvoices, QString());
        m_terminal->say(DataType::IntegrationStatusRequest, QString()); // a marker: once it is answered, the rest is read
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));
        QVERIFY(alpha->scriptWindows.isEmpty());
        QVERIFY(alpha->invoiceWindows.isEmpty());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Poll request ignored")).size(), 2);
    }

    // The mark covers only what was fetched: an older window asked for by a
    // terminal moves it to that window's end at most, a window that starts
    // after the mark leaves it, and it never moves back.
    void markMovesOnlyOverFetchedTime_data()
    {
        QTest::addColumn<int>("fromHours"); // window start, hours after the mark
        QTest::addColumn<int>("toHours");   // window end, hours after the mark; 100: now
        QTest::addColumn<int>("markHours"); // where the mark ends, hours after it; -1: unchanged; 100: the window's end
        QTest::newRow("the timer's window") << 0 << 100 << 100;
        QTest::newRow("older window over the mark") << -5 << 2 << 2;
        QTest::newRow("window ending before the mark") << -5 << -1 << -1;
        QTest::newRow("window starting after the mark") << 1 << 100 << -1;
    }

    void markMovesOnlyOverFetchedTime()
    {
        QFETCH(int, fromHours);
        QFETCH(int, toHours);
        QFETCH(int, markHours);
        const QDateTime mark = QDateTime::currentDateTime().addDays(-1);
        store(scriptsMark, mark);
        const auto handler = makeHandler({QStringLiteral("alpha")});
        integration(*handler, QStringLiteral("alpha"))->switchOn();
        const QDateTime to = toHours == 100 ? QDateTime::currentDateTime() : mark.addSecs(toHours * 3600);
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark.addSecs(fromHours * 3600), to, false)));
        const QDateTime expected = markHours == -1 ? mark : markHours == 100 ? to : mark.addSecs(markHours * 3600);
        QCOMPARE(handler->prescriptionLastUpdate(), expected);
    }

    // Two polls overlap: the later one finishes first; the earlier one must
    // not take the mark back to its own, older end.
    void overlappingPollsNeverMoveTheMarkBack()
    {
        const QDateTime mark = QDateTime::currentDateTime().addDays(-1);
        store(scriptsMark, mark);
        const auto handler = makeHandler({QStringLiteral("alpha")});
        ScriptedIntegration *alpha = integration(*handler, QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->holdPolls = true;
        const QDateTime firstEnd = mark.addSecs(3600);
        auto first = handler->pollPrescriptions(mark, firstEnd, false);
        alpha->holdPolls = false;
        QVERIFY(tvtest::await(handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)));
        const QDateTime afterSecond = handler->prescriptionLastUpdate();
        QVERIFY(afterSecond > firstEnd);
        alpha->release();
        QVERIFY(tvtest::await(std::move(first)));
        QCOMPARE(handler->prescriptionLastUpdate(), afterSecond);
    }

    void statusQuestion_data()
    {
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<bool>("anyActive");
        QTest::addColumn<QString>("answer");
        QTest::newRow("backend refuses, partners active")
            << false << true << QStringLiteral("false|Integration version 1.13.20 is not supported");
        QTest::newRow("no partner reachable") << true << false
                                              << QStringLiteral("false|Tolvane Integration cannot connect to any "
                                                                "integration partners.");
        QTest::newRow("a partner reachable") << true << true << QStringLiteral("true|Tolvane Integration is active");
    }

    void statusQuestion()
    {
        QFETCH(bool, authorised);
        QFETCH(bool, anyActive);
        QFETCH(QString, answer);
        db::currentDbStatus->set(7, authorised, QStringLiteral("Integration version 1.13.20 is not supported"));
        const auto handler = makeHandler({QStringLiteral("alpha"), QStringLiteral("beta")});
        integration(*handler, QStringLiteral("alpha"))->switchOn(false);
        integration(*handler, QStringLiteral("beta"))->switchOn(anyActive);
        m_terminal->say(DataType::IntegrationStatusRequest, QStringLiteral("ignored"));
        QVERIFY(m_terminal->waitFor(DataType::IntegrationStatusResponse));
        QCOMPARE(m_terminal->messages(DataType::IntegrationStatusResponse), QStringList{answer});
    }

    // A handler that goes while a poll waits for an integration leaves
    // nothing behind: the poll ends quietly and the records that other
    // integrations had already delivered are deleted.
    void handlerGoneDuringAPoll()
    {
        auto [handler, alpha, beta] = alphaAndBeta();
        beta->holdPolls = true;
        QPointer<QObject> record;
        alpha->scriptAnswers.enqueue([&] {
            auto result = scripts({QStringLiteral("early")});
            record = std::get<1>(result).prescriptions.constFirst();
            return result;
        });
        const QDateTime mark = handler->prescriptionLastUpdate();
        auto poll = handler->pollPrescriptions(mark, QDateTime::currentDateTime(), false);
        QCOMPARE(beta->heldPolls(), 1);
        QVERIFY(record);
        handler.reset(); // deletes the integrations, which ends the held poll
        QVERIFY(tvtest::await(std::move(poll)));
        QVERIFY(m_db->scriptCalls.isEmpty());
        QVERIFY(!record);
        QCOMPARE(stored(scriptsMark).toDateTime(), mark);
    }
};

TV_TEST_MAIN(TestHandlerPolling)
#include "tst_handlerpolling.moc"
