// The cloud backend's executor, through a Backend over a scripted
// implementation: names, trace lines, arguments and failures.
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "backend/db/Backend.h"
#include "backend/db/rest/RestExecutor.h"
#include "integration/records/IntegrationItem.h"

#include <QCoro/QCoroTimer>
#include <QThread>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {
// Stands in for the cloud operations behind the Backend. Each operation appends its name, and for
// some its arguments, to calls, so one list shows both the order of the calls and what arrived.
// The return types cover the kinds the executor has to pass on: a plain bool, an expected value or
// error, a JSON object and JSON arrays.
struct ScriptedRest {
    QStringList calls;
    bool failProducts = false;

    QCoro::Task<bool> authorize()
    {
        calls << QStringLiteral("authorize");
        // The suspension makes the result arrive through the event loop rather than inside the
        // call itself.
        co_await QCoro::sleepFor(1ms);
        co_return true;
    }
    // The list is taken by reference, as the real cloud operations do, and
    // read only after a suspension: by then the backend's call has returned,
    // so the arguments must live on in the executor.
    QCoro::Task<db::Db::AddResult> addIntegrationItem(const QList<IntegrationItem *> &items, bool ignoreRemoved)
    {
        co_await QCoro::sleepFor(1ms);
        QStringList sources;
        for (const IntegrationItem *item : items)
            sources << item->integrationSourceID();
        // The flag is written as a number, so two items with source ID z-1 and ignoreRemoved true
        // give "addIntegrationItem z-1,z-1 1".
        calls << QStringLiteral("addIntegrationItem %1 %2").arg(sources.join(u','), QString::number(ignoreRemoved));
        // One response map per item, so the caller can compare the result's size with the number
        // of items it sent.
        co_return QList<QVariantMap>(items.size(), QVariantMap{{QStringLiteral("responseID"), 1}});
    }
    QCoro::Task<db::Db::AddResult> addIntegrationInvoiceItem(const QList<IntegrationInvoiceItem *> &, bool)
    {
        calls << QStringLiteral("addIntegrationInvoiceItem");
        // The failure is returned as a value, not thrown, so the executor sees an operation that
        // ended normally and still writes its Finished line.
        co_return std::unexpected(QStringLiteral("HTTP 500"));
    }
    QCoro::Task<QJsonObject> extractStats()
    {
        calls << QStringLiteral("extractStats");
        // Two keys, which the trace reports as "#Entries: 2".
        co_return QJsonObject{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    }
    QCoro::Task<QJsonArray> extractProducts()
    {
        calls << QStringLiteral("extractProducts");
        co_await QCoro::sleepFor(1ms);
        // Thrown after the suspension, so the exception has to travel back through the awaiting
        // coroutines and not out of the initial call.
        if (failProducts)
            throw std::runtime_error("cloud unreachable");
        co_return QJsonArray{1, 2, 3};
    }
    QCoro::Task<QJsonArray> extractDrugRegisterEntries(const QDateTime &from, const QDateTime &to)
    {
        co_await QCoro::sleepFor(1ms);
        // Both dates are read only after the suspension, so references to the caller's dead locals
        // would show up as wrong day numbers. Kept arguments give "3 9".
        calls << QStringLiteral("extractDrugRegisterEntries %1 %2").arg(from.date().day()).arg(to.date().day());
        co_return QJsonArray{};
    }
};

using RestBackend = db::Backend<ScriptedRest, db::rest::RestExecutor>;
} // namespace

// Runs the operations through the Backend and compares two records: the calls that reached the
// implementation and the lines the executor wrote around them.
class TestRestExecutor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyOperationIsTracedUnderItsName()
    {
        RestBackend backend;
        tvtest::LogCapture capture;
        // Owned by the test for the whole slot, because the list passed on holds only raw
        // pointers. Keeping the list alive in the executor does not keep its items alive.
        auto item = std::make_unique<IntegrationItem>(
            QStringLiteral("z-1"), QString(), QString(), QDate(), QString(), QString(), QString(), QString(), QString(),
            QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
            QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
            QString(), QDate(), QString(), QString(), QString(), QString(), 0, QDateTime(), QString(), QString(), 0.0,
            QString());

        QCOMPARE(tvtest::await(backend.authorize(db::Cancel::fresh())).value_or(false), true);
        // Started in one place and awaited in another, as callers do: the
        // caller's arguments are gone before the operation reads them.
        auto startAdding = [&] {
            QList<IntegrationItem *> items{item.get(), item.get()};
            return backend.addIntegrationItem(items, true, db::Cancel::fresh());
        };
        // The lambda has returned by the time await() runs, so its list is destroyed while the
        // operation is still asleep. The same item is listed twice, hence two responses.
        auto added = tvtest::await(startAdding());
        QVERIFY(added && added->has_value() && (*added)->size() == 2);
        auto invoices = tvtest::await(backend.addIntegrationInvoiceItem({}, false, db::Cancel::fresh()));
        // Two layers are checked: the outer one says the operation finished, the inner one carries
        // its own error text.
        QVERIFY(invoices && !invoices->has_value() && invoices->error() == QStringLiteral("HTTP 500"));
        QCOMPARE(tvtest::await(backend.extractStats(db::Cancel::fresh()))->size(), 2);
        QCOMPARE(tvtest::await(backend.extractProducts(db::Cancel::fresh()))->size(), 3);
        auto startExtracting = [&] {
            const QDateTime from(QDate(2024, 1, 3), QTime());
            const QDateTime to(QDate(2024, 1, 9), QTime());
            return backend.extractDrugRegisterEntries(from, to, db::Cancel::fresh());
        };
        QVERIFY(tvtest::await(startExtracting()));
        QCOMPARE(backend.implementation()->calls,
                 (QStringList{"authorize", "addIntegrationItem z-1,z-1 1", "addIntegrationInvoiceItem", "extractStats",
                              "extractProducts", "extractDrugRegisterEntries 3 9"}));
        // Only the results that are JSON objects or arrays get an "#Entries" count, and an empty
        // array is still reported as 0. The invoice call has a Finished line although it returned
        // an error.
        QCOMPARE(capture.messages(), (QStringList{
                                         "authorize -> RestExecutor::exec Started",
                                         "authorize -> RestExecutor::exec Finished",
                                         "addIntegrationItem -> RestExecutor::exec Started",
                                         "addIntegrationItem -> RestExecutor::exec Finished",
                                         "addIntegrationInvoiceItem -> RestExecutor::exec Started",
                                         "addIntegrationInvoiceItem -> RestExecutor::exec Finished",
                                         "extractStats -> RestExecutor::exec Started",
                                         "extractStats -> RestExecutor::exec Finished #Entries: 2",
                                         "extractProducts -> RestExecutor::exec Started",
                                         "extractProducts -> RestExecutor::exec Finished #Entries: 3",
                                         "extractDrugRegisterEntries -> RestExecutor::exec Started",
                                         "extractDrugRegisterEntries -> RestExecutor::exec Finished #Entries: 0",
                                     }));
    }

    void aFailureLeavesWithoutFinishedLine()
    {
        RestBackend backend;
        // Must be set before the call, since the operation reads the flag while it runs.
        backend.implementation()->failProducts = true;
        tvtest::LogCapture capture;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tvtest::await(backend.extractProducts(db::Cancel::fresh())));
        // The Started line is written before the operation fails. Nothing follows it, so a trace
        // without Finished marks an operation that threw.
        QCOMPARE(capture.messages(), QStringList{"extractProducts -> RestExecutor::exec Started"});
    }
};

TV_TEST_MAIN(TestRestExecutor)
#include "tst_restexecutor.moc"
