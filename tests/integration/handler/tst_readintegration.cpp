// One partner's read of a window as a poll makes it: which integrations are
// asked (switched off ones not, an inactive one only once it activates), what
// each answer becomes (records, a failure, a window past the cap, a
// deactivation made), that records a partner names and does not return make
// a read that still delivers what came but waits from where they may lie,
// and that an integration or book gone in the middle leaves nothing behind.
#include "integration/handler/readIntegration.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Records.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;
using tvtest::ScriptedIntegration;
using Outcome = Reading<IntegrationItem>::Outcome;

namespace {

// Without a time zone given, both ends are in local time. The log line checked in
// eachAnswerHasItsOutcome spells this window out as 2026-03-02T09:00:00.000 to
// 2026-03-02T10:00:00.000, so a change here has to be made there too.
const QDateTime from(QDate(2026, 3, 2), QTime(9, 0));
const QDateTime to(QDate(2026, 3, 2), QTime(10, 0));

// Makes new records on each call. The tests call it inside the queued answers, so a record comes
// into being when its answer is made, and whoever ends up with the result has to delete it.
IntegrationApi::ScriptsResult scripts(const QStringList &sources, const tip::MissingItems &missing = {})
{
    tip::ScriptsCompleteResult complete;
    for (const QString &source : sources)
        complete.prescriptions.append(tvtest::makeScript(source));
    complete.missing = missing;
    return complete;
}

// Keeps the order of the items, so comparing the result also checks the order in which the records
// were delivered.
QStringList sourcesOf(const QList<IntegrationItem *> &items)
{
    QStringList sources;
    for (const IntegrationItem *item : items)
        sources << item->integrationSourceID();
    return sources;
}

} // namespace

class TestReadIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachAnswerHasItsOutcome_data()
    {
        // The partner word is both the row's input and the key by which the test body sets up the
        // integration; a new word needs its branch there, or the integration stays switched on
        // with no answer queued.
        QTest::addColumn<QString>("partner");  // how the integration stands and answers
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("polls");        // reads it was asked for
        QTest::addColumn<bool>("activeAfter");
        // Zero polls with activeAfter still true: switching scripts off skips the read without
        // deactivating the integration.
        QTest::newRow("scripts switched off") << "off" << int(Outcome::Skipped) << QStringList{} << 0 << true;
        QTest::newRow("not enabled") << "disabled" << int(Outcome::Skipped) << QStringList{} << 0 << false;
        // Also zero polls, but Failed and not Skipped: the read tried to activate the integration
        // and could not, so it never got as far as asking for records.
        QTest::newRow("inactive, cannot be reached") << "unreachable" << int(Outcome::Failed) << QStringList{} << 0 << false;
        QTest::newRow("inactive, reached") << "reachable" << int(Outcome::Whole) << QStringList{"a-1"} << 1 << true;
        QTest::newRow("whole") << "whole" << int(Outcome::Whole) << QStringList{"a-1", "a-2"} << 1 << true;
        QTest::newRow("no answer") << "fails" << int(Outcome::Failed) << QStringList{} << 1 << true;
        QTest::newRow("asks to be switched off") << "deactivate" << int(Outcome::Failed) << QStringList{} << 1 << false;
        QTest::newRow("past its cap") << "split" << int(Outcome::OverCap) << QStringList{} << 1 << true;
        QTest::newRow("names a record it did not return") << "missing" << int(Outcome::Waiting) << QStringList{"a-1"} << 1
                                                          << true;
    }

    void eachAnswerHasItsOutcome()
    {
        QFETCH(QString, partner);
        QFETCH(int, outcome);
        QFETCH(QStringList, items);
        QFETCH(int, polls);
        QFETCH(bool, activeAfter);
        ScriptedIntegration integration(QStringLiteral("alpha"));
        // The first argument is false for the two rows that must start inactive, the second for
        // the row whose scripts are switched off. For "reachable" this gives (false, true):
        // inactive at first, yet expected to be active after its one poll.
        integration.switchOn(partner != QLatin1String("unreachable") && partner != QLatin1String("reachable"),
                             partner != QLatin1String("off"));
        // Inactive and out of reach, just like "unreachable", but not enabled as well. That alone
        // turns the expected outcome from Failed into Skipped.
        if (partner == QLatin1String("disabled")) {
            integration.setActive(false);
            integration.setEnabled(false);
        }
        // Matters to the inactive rows. The rows that start active leave it false and are still
        // polled.
        integration.reachable = partner == QLatin1String("reachable");
        // "off", "disabled" and "unreachable" match no branch and queue nothing, as they expect no
        // poll.
        if (partner == QLatin1String("reachable"))
            integration.scriptAnswers.enqueue([] { return scripts({QStringLiteral("a-1")}); });
        else if (partner == QLatin1String("whole"))
            integration.scriptAnswers.enqueue([] { return scripts({QStringLiteral("a-1"), QStringLiteral("a-2")}); });
        else if (partner == QLatin1String("fails"))
            integration.scriptAnswers.enqueue([] { return IntegrationApi::ScriptsResult{}; });
        else if (partner == QLatin1String("deactivate"))
            integration.scriptAnswers.enqueue([] { return IntegrationApi::ScriptsResult{tip::DeactivateResult{}}; });
        else if (partner == QLatin1String("split"))
            integration.scriptAnswers.enqueue([] { return IntegrationApi::ScriptsResult{tip::SplitWindowResult{}}; });
        else if (partner == QLatin1String("missing"))
            integration.scriptAnswers.enqueue([] {
                // One record returned and another named with its reason. Both the id and the
                // reason must come back in the log line, as "a-9 (never returned)".
                return scripts({QStringLiteral("a-1")}, {{QStringLiteral("a-9"), QStringLiteral("never returned")}});
            });
        // A new book for each row, so nothing missed in an earlier row can move the moment this
        // read waits from.
        MissingItemBook book;
        tvtest::LogCapture log;

        auto reading = tvtest::await(readIntegration<IntegrationItem>(QStringLiteral("alpha"), &integration, {from, to},
                                                                      MissingItemBook::Read::Poll, &book));
        QVERIFY(reading);
        // The caller owns the records of a reading. The guard comes after the check that there is
        // a reading, since it dereferences it, and before the comparisons, since a failing one
        // returns from the test at once.
        const auto deleteItems = qScopeGuard([&] { qDeleteAll(reading->items); });
        QCOMPARE(int(reading->outcome), outcome);
        QCOMPARE(sourcesOf(reading->items), items);
        QCOMPARE(integration.scriptWindows.size(), polls);
        QCOMPARE(integration.isActive(), activeAfter);
        // Rows without a poll have no window, and constFirst() must not be called on an empty
        // list.
        if (polls > 0) {
            QCOMPARE(integration.scriptWindows.constFirst().from, from);
            QCOMPARE(integration.scriptWindows.constFirst().to, to);
        }
        const QStringList waiting = log.messages(QStringLiteral("default")).filter(QStringLiteral("alpha named 1 records"));
        // Exactly one line when the read waits and none otherwise; this also makes waiting[0]
        // below valid.
        QCOMPARE(waiting.size(), outcome == int(Outcome::Waiting) ? 1 : 0);
        if (outcome == int(Outcome::Waiting)) {
            // Missed in the read's window, the first of the partner's: it may
            // lie anywhere in it.
            QCOMPARE(reading->waitsFrom, from);
            QVERIFY2(waiting[0].startsWith(QStringLiteral("IntegrationHandler::pollPrescriptions    alpha named 1 records "
                                                           "of 2026-03-02T09:00:00.000 to 2026-03-02T10:00:00.000")),
                     qPrintable(waiting[0]));
            QVERIFY(waiting[0].endsWith(QStringLiteral(": a-9 (never returned)")));
            QVERIFY(book.cause(QStringLiteral("alpha")).contains(QStringLiteral("a-9")));
        }
    }

    // A part asked for is asked as a part, and invoices are read from the
    // invoice poll.
    void partsAndInvoicesAreAskedAsSuch()
    {
        ScriptedIntegration integration(QStringLiteral("alpha"));
        integration.switchOn();
        integration.invoiceAnswers.enqueue([] {
            tip::InvoicesCompleteResult complete;
            complete.invoices.append(tvtest::makeInvoice(QStringLiteral("i-1")));
            return IntegrationApi::InvoicesResult{complete};
        });
        MissingItemBook book;
        auto reading = tvtest::await(readIntegration<IntegrationInvoiceItem>(QStringLiteral("alpha"), &integration,
                                                                             {from, to}, MissingItemBook::Read::Part, &book));
        QVERIFY(reading);
        const auto deleteItems = qScopeGuard([&] { qDeleteAll(reading->items); });
        // Outcome is nested in the Reading template, so the alias at the top, made for
        // IntegrationItem, is a different type and does not fit here.
        QCOMPARE(reading->outcome, Reading<IntegrationInvoiceItem>::Whole);
        QCOMPARE(reading->items.size(), 1);
        QCOMPARE(integration.invoiceWindows.size(), 1);
        QVERIFY(integration.invoiceWindows.constFirst().part);
        QVERIFY(integration.scriptWindows.isEmpty());
    }

    // An integration that goes while it is read, or a book that goes with
    // its handler, leaves a failed read and no record behind.
    void whatGoesMidReadLeavesNothing_data()
    {
        QTest::addColumn<bool>("integrationGoes");
        QTest::newRow("the integration") << true;
        QTest::newRow("the book") << false;
    }

    void whatGoesMidReadLeavesNothing()
    {
        QFETCH(bool, integrationGoes);
        // On the heap, like the book, because each row deletes one of the two while the read is
        // still running.
        auto *integration = new ScriptedIntegration(QStringLiteral("alpha"));
        const QPointer<ScriptedIntegration> alive(integration);
        auto *book = new MissingItemBook;
        integration->switchOn();
        // Turns null when the record is deleted, which lets the test see a record that no reading
        // hands back.
        QPointer<IntegrationItem> made;
        integration->scriptAnswers.enqueue([&made] {
            auto result = scripts({QStringLiteral("a-1")});
            made = std::get<tip::ScriptsCompleteResult>(result).prescriptions.constFirst();
            return result;
        });
        // Has to be set before the read starts, so that its poll stops halfway.
        integration->holdPolls = true;
        tvtest::LogCapture log;
        auto task = readIntegration<IntegrationItem>(QStringLiteral("alpha"), integration, {from, to}, MissingItemBook::Read::Poll, book);
        // The read runs from the call on, before it is awaited. Deleting anything before the poll
        // is held would test a read that had not yet asked.
        QVERIFY(tvtest::waitUntil([&] { return integration->heldPolls() == 1; }));
        if (integrationGoes) {
            // Its held poll ends, empty-handed, as it goes.
            delete integration;
        } else {
            // The book goes first and the poll is released after, so the answer arrives when there
            // is no book left to enter it in.
            delete book;
            integration->release();
        }
        auto reading = tvtest::await(std::move(task));
        QVERIFY(reading);
        QCOMPARE(reading->outcome, Outcome::Failed);
        QVERIFY(reading->items.isEmpty());
        // Holds when the record was made and deleted again, and also when the answer was never
        // made.
        QVERIFY(!made);
        QCOMPARE(log.messages(QStringLiteral("default"))
                     .filter(QStringLiteral("FAILED: The integration alpha went in the middle of the poll"))
                     .size(),
                 integrationGoes ? 1 : 0);
        // Deletes whichever of the two the row has not already deleted.
        if (integrationGoes)
            delete book;
        else
            delete alive.data();
    }
};

TV_TEST_MAIN(TestReadIntegration)
#include "tst_readintegration.moc"
