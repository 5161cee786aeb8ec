// The hand-off of records to the register on its own: the book of what the
// register was given speaks of the register the batches go to. Whenever
// another register takes over (another backend made before the first
// batch, between two batches or while the last one goes, another account
// signed in), it gets every record: at once when it took over before the
// first batch, else with the next hand-off, the one that met it failing.
// And of copies under one source id, the register ends with the partner's
// last.
#include "backend/db/Db.h"
#include "integration/handler/ConfirmedRecords.h"
#include "integration/handler/handOver.h"
#include "tests/integration/handler/ScriptedDb.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Records.h"
#include "tests/support/TestMain.h"

#include <QSet>
#include <QTest>

#include <memory>

namespace {

constexpr int records = 2 * recordsPerBatch - 100;

QList<IntegrationItem *> window()
{
    QList<IntegrationItem *> items;
    for (int i = 0; i < records; ++i)
        items.append(tvtest::makeScript(QStringLiteral("a-%1").arg(i)));
    return items;
}

QSet<QString> received(const ScriptedDb &backend)
{
    QSet<QString> sources;
    for (const ScriptedDb::Call &call : backend.scriptCalls)
        for (const QString &source : call.sources)
            sources.insert(source);
    return sources;
}

} // namespace

class TestHandOver : public QObject
{
    Q_OBJECT

    QObject m_owner;
    ConfirmedRecords m_book;

    // A poll's hand-off: what the register holds as read stays back.
    HandOff pollHandOff()
    {
        HandOff handOff;
        handOff.name = QStringLiteral("IntegrationHandler::updatePrescriptions");
        handOff.what = QStringLiteral("prescriptions");
        handOff.book = &m_book;
        handOff.keepBack = true;
        handOff.window = {QDateTime(QDate(2024, 3, 5), QTime(14, 0)), QDateTime(QDate(2024, 3, 5), QTime(15, 0))};
        handOff.owner = &m_owner;
        return handOff;
    }

private Q_SLOTS:
    void cleanup()
    {
        db::currentDb.reset();
        m_book.clear();
    }

    void anotherRegisterGetsEveryRecord_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("another backend before the first batch") << QStringLiteral("start") << true;
        QTest::newRow("another account before the first batch") << QStringLiteral("account") << true;
        QTest::newRow("another backend between two batches") << QStringLiteral("between") << false;
        QTest::newRow("another backend while the last batch goes") << QStringLiteral("last") << false;
    }

    void anotherRegisterGetsEveryRecord()
    {
        QFETCH(QString, when);
        QFETCH(bool, atOnce);
        auto *first = new ScriptedDb;
        db::currentDb.reset(first);
        std::optional<bool> taken = tvtest::await(handOver(window(), pollHandOff()));
        QCOMPARE(taken, std::optional<bool>(true));
        QCOMPARE(received(*first).size(), records);
        QCOMPARE(m_book.size(), records);
        // Read again unchanged, nothing goes to the same register.
        taken = tvtest::await(handOver(window(), pollHandOff()));
        QCOMPARE(taken, std::optional<bool>(true));
        QCOMPARE(first->scriptCalls.size(), 2);

        // Another register takes over at the moment the row names.
        std::unique_ptr<db::Db> replaced;
        ScriptedDb *next = first;
        const auto takeOver = [&] {
            if (when == QLatin1String("account")) {
                db::Db::accountChanged();
                return;
            }
            next = new ScriptedDb;
            replaced = std::move(db::currentDb);
            db::currentDb.reset(next);
        };
        tvtest::LogCapture log;
        if (when == QLatin1String("start") || when == QLatin1String("account"))
            log.whenLogged(QStringLiteral("(prescriptions size %1)    START").arg(records), takeOver);
        first->answerScripts = [&, calls = 0](const QStringList &sources) mutable {
            if (++calls == (when == QLatin1String("between") ? 1 : 2) && when != QLatin1String("start")
                && when != QLatin1String("account"))
                takeOver();
            return ScriptedDb::queued(sources);
        };
        // Taken over before the first batch, the records go unchanged: only
        // the book's word for the new register sends them. Else they are
        // changed at the partner, so that every record goes to the first
        // register while it is still there.
        QList<IntegrationItem *> read = window();
        if (!atOnce) {
            qDeleteAll(read);
            read.clear();
            for (int i = 0; i < records; ++i)
                read.append(tvtest::makeScript(QStringLiteral("a-%1").arg(i), QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
                                               QStringLiteral("S-2")));
        }
        const qsizetype callsBefore = first->scriptCalls.size();
        taken = tvtest::await(handOver(read, pollHandOff()));
        QCOMPARE(taken, std::optional<bool>(atOnce));
        if (!atOnce) {
            QVERIFY2(!log.messages(QStringLiteral("default")).filter(QStringLiteral("FAILED: Another register took over")).isEmpty(),
                     qPrintable(log.messages(QStringLiteral("default")).join(u'\n')));
            QVERIFY(next != first);
            taken = tvtest::await(handOver(window(), pollHandOff()));
            QCOMPARE(taken, std::optional<bool>(true));
        }
        QCOMPARE(received(*next).size(), records);
        if (when == QLatin1String("account")) {
            // The same backend, another account: every record went in the
            // hand-off that met it.
            QSet<QString> afterwards;
            for (const ScriptedDb::Call &call : first->scriptCalls.mid(callsBefore))
                for (const QString &source : call.sources)
                    afterwards.insert(source);
            QCOMPARE(afterwards.size(), records);
        }
        QCOMPARE(m_book.size(), records);
        QCOMPARE(first->liveRecords() + (next == first ? 0 : next->liveRecords()), 0);
    }

    // Copies under one source id that differ go in the order the partner
    // returned them, so the register, which keeps the copy it is given last,
    // ends with the partner's last; read again the same, they stay back.
    void theRegisterEndsWithThePartnersLastCopy_data()
    {
        QTest::addColumn<QStringList>("copies"); // the script numbers, in the partner's order
        QTest::newRow("a, b") << QStringList{"S-1", "S-2"};
        QTest::newRow("a, b, a") << QStringList{"S-1", "S-2", "S-1"};
        QTest::newRow("a, a, b") << QStringList{"S-1", "S-1", "S-2"};
        QTest::newRow("a, b, a, b, a") << QStringList{"S-1", "S-2", "S-1", "S-2", "S-1"};
    }

    void theRegisterEndsWithThePartnersLastCopy()
    {
        QFETCH(QStringList, copies);
        auto *backend = new ScriptedDb;
        db::currentDb.reset(backend);
        const auto read = [&copies] {
            QList<IntegrationItem *> items{tvtest::makeScript(QStringLiteral("b"))};
            for (const QString &number : std::as_const(copies))
                items.append(tvtest::makeScript(QStringLiteral("a"), QDateTime(QDate(2024, 3, 5), QTime(14, 7)), number));
            return items;
        };
        QCOMPARE(tvtest::await(handOver(read(), pollHandOff())), std::optional<bool>(true));
        QCOMPARE(backend->heldScripts.value(QStringLiteral("a")), copies.constLast());
        QCOMPARE(tvtest::await(handOver(read(), pollHandOff())), std::optional<bool>(true));
        QCOMPARE(backend->scriptCalls.size(), 1);
        QCOMPARE(backend->heldScripts.value(QStringLiteral("a")), copies.constLast());
        QCOMPARE(backend->liveRecords(), 0);
    }
};

TV_TEST_MAIN(TestHandOver)
#include "tst_handover.moc"
