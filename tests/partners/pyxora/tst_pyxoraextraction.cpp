// The register backend as a data source of the analytics upload: statistics,
// product list and drug register read through the SQL backend (on
// PostgreSQL copies of the register's procedures), the REST backend and no
// backend. Catches drug-register months asked for wrongly, pages lost or
// mixed up in the file, files that are no JSON array, a missing backend
// called through, and a request still running that looks finished.
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/settings/SettingsStore.h"
#include "partners/pyxora/PyxoraApi.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>

#include <stdexcept>

using namespace std::chrono_literals;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

// Searched for in the captured log lines by statisticsAndProducts, so it must stay a text that no
// other log output would contain by chance.
const QString uploadToken = QStringLiteral("upload-token-pyx-9");

// Midnight in the machine's local time, because no time spec is passed. The windows of these tests
// therefore start and end on local days.
QDateTime at(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0));
}

// A file that cannot be opened gives a marker instead of an empty array, so a file that was never
// written cannot pass for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Broken JSON, or JSON that is no array, comes back as an array of one object holding the raw
// text. It then differs from the expected array, and the failure shows what the file really held.
// A proper "[]" stays an empty array.
QJsonArray parsed(const QString &path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readAll(path), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QJsonArray{QJsonObject{{QStringLiteral("unreadable"), QString::fromUtf8(readAll(path))}}};
    return document.array();
}

// With "Stats" the name ends in pyxora_initialBufferStats.json. The word "initial" is fixed:
// drugRegisterEntries asks for a later upload and still reads its entries from this name.
QString bufferFile(const QString &kind)
{
    return tvtest::TestEnvironment::instance()->appDataLocation() + QStringLiteral("/pyxora_initialBuffer") + kind
         + QStringLiteral(".json");
}

// A backend whose statistics fail with an exception; the rest is empty.
class FailingStatsDb : public db::Db
{
public:
    QCoro::Task<bool> authorize(db::Cancel) override { co_return true; }
    QCoro::Task<AddResult> addIntegrationItem(QList<IntegrationItem *>, bool, db::Cancel) override
    {
        co_return AddResult{};
    }
    QCoro::Task<AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *>, bool, db::Cancel) override
    {
        co_return AddResult{};
    }
    QCoro::Task<QJsonObject> extractStats(db::Cancel) override
    {
        // The exception is raised inside the coroutine, so it reaches the API through the task and
        // not through the call that made it.
        throw std::runtime_error("statistics unavailable");
        // Never reached, but the co_return makes this function a coroutine. Without it the throw
        // would leave extractStats directly, before there was a task to carry it.
        co_return QJsonObject{};
    }
    // An empty list is a valid answer, so the product and drug register extractions can complete
    // beside the failing statistics.
    QCoro::Task<QJsonArray> extractProducts(db::Cancel) override { co_return QJsonArray{}; }
    QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime, QDateTime, db::Cancel) override
    {
        co_return QJsonArray{};
    }
};

} // namespace

// One PostgreSQL register serves the whole run. Each test gets emptied tables, a new backend, a
// new API object and new spies from init(), sends a request and then checks three things: the
// signals, the files written and the calls the register noted.
class TestPyxoraExtraction : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    // Made anew for each test, so no extraction or switch state carries over. The two spies watch
    // this object.
    std::unique_ptr<PyxoraApi> m_pyxora;
    // Arguments of a completion as the tests read them: 0 the JSON path, 1 the gzip path, 2 the
    // window's end, 3 the initial flag, 4 the file type, 5 the partner, 6 the token.
    std::unique_ptr<QSignalSpy> m_complete;
    // Argument 1 of a failure is the file type and argument 2 the partner name, so the positions
    // differ from those of a completion.
    std::unique_ptr<QSignalSpy> m_failed;

    // The backend is built without arguments, so the connection string and the adapter have to be
    // in their globals before it is made.
    void useRegister()
    {
        db::rdbms::backendConnectionString = m_register.connectionString();
        db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
        db::currentDb = std::make_unique<PostgresBackend>();
    }

    // Runs one request and waits until each of its files has been handed
    // on or reported failed.
    bool extract(const QDateTime &from, const QDateTime &to, bool isInitialUpload)
    {
        // Usable once per test: the spies are not cleared, so a second call would start with the
        // first request's three signals already counted.
        m_pyxora->processUploadRequest(from, to, isInitialUpload, uploadToken);
        // Completions and failures are added up because a request ends with one or the other for
        // each of its three files. False means a timeout, a surplus signal or an API that still
        // claims to be extracting.
        return tvtest::waitUntil([this] { return m_complete->size() + m_failed->size() == 3; }, 30s)
               && !m_pyxora->isExtracting();
    }

    // The signal that handed on the file of that type.
    QList<QVariant> handedOn(const QString &fileType) const
    {
        // The files may finish in any order, so the signal is looked up by its type and not by its
        // position. An empty list means that the type was not handed on, and indexing it would
        // assert.
        for (const QList<QVariant> &signal : *m_complete)
            if (signal.at(4).toString() == fileType)
                return signal;
        return {};
    }

    // The register copy notes each drug register call as a row. Reading them by call_no gives the
    // windows in the order they were asked for, as "from to" texts.
    QStringList askedPages()
    {
        QString out;
        // A failing query returns a marker line, which no expected page list contains, so it
        // cannot be taken for a register that was never called.
        if (!m_register.sql(QStringLiteral("SELECT from_date || ' ' || to_date FROM received_drug_register ORDER BY call_no;"),
                            &out))
            return {QStringLiteral("<query failed>")};
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
    }

    void init()
    {
        // Stored switches from an earlier test would otherwise be found by disabling().
        tv::settings::open()->clear();
        // The received_ tables are emptied with the data, so askedPages() sees the calls of the
        // running test alone.
        QVERIFY(m_register.sql(QStringLiteral(
            "TRUNCATE received_drug_register, received_authorize, failures, stats, products, drug_register;")));
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        useRegister();
        m_pyxora = std::make_unique<PyxoraApi>();
        // Connected before any request is sent: without a backend the failures are emitted during
        // the call itself and a later spy would miss them.
        m_complete = std::make_unique<QSignalSpy>(m_pyxora.get(), &IntegrationApi::writeToFileComplete);
        m_failed = std::make_unique<QSignalSpy>(m_pyxora.get(), &IntegrationApi::dataExtractionFailed);
    }

    void cleanup()
    {
        // Taken down in the order of use: spies, then the API they watch, then the backend the API
        // reads from.
        m_complete.reset();
        m_failed.reset();
        m_pyxora.reset();
        db::currentDb.reset();
        db::currentDbStatus.reset();
    }

    // Calendar months from the window's start, each asked for once the one
    // before has arrived, the last ending one day after the window.
    void drugRegisterPages_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("pages");
        // Two whole months and a remainder. A third whole month would end on 1 April, past the
        // limit of 16 March, so the last page is cut there.
        QTest::newRow("1 January to 15 March")
            << at(2024, 1, 1) << at(2024, 3, 15)
            << QStringList{"2024-01-01T00:00:00.000 2024-02-01T00:00:00.000",
                           "2024-02-01T00:00:00.000 2024-03-01T00:00:00.000",
                           "2024-03-01T00:00:00.000 2024-03-16T00:00:00.000"};
        // One month from 3 May would be 3 June, beyond 21 May, so there is a single page.
        QTest::newRow("3 to 20 May") << at(2024, 5, 3) << at(2024, 5, 20)
                                     << QStringList{"2024-05-03T00:00:00.000 2024-05-21T00:00:00.000"};
        // Each month is counted from the previous boundary, not from the start: 31 January is cut
        // to 28 February, and from there the steps go to 28 March and 28 April without returning
        // to the 31st.
        QTest::newRow("from 31 January")
            << at(2023, 1, 31) << at(2023, 5, 10)
            << QStringList{"2023-01-31T00:00:00.000 2023-02-28T00:00:00.000",
                           "2023-02-28T00:00:00.000 2023-03-28T00:00:00.000",
                           "2023-03-28T00:00:00.000 2023-04-28T00:00:00.000",
                           "2023-04-28T00:00:00.000 2023-05-11T00:00:00.000"};
        // The leap day moves the cut to 29 February. The next steps keep the 29th until 2 April,
        // the day after the window, ends the last page.
        QTest::newRow("from 31 January, leap year")
            << at(2024, 1, 31) << at(2024, 4, 1)
            << QStringList{"2024-01-31T00:00:00.000 2024-02-29T00:00:00.000",
                           "2024-02-29T00:00:00.000 2024-03-29T00:00:00.000",
                           "2024-03-29T00:00:00.000 2024-04-02T00:00:00.000"};
    }

    void drugRegisterPages()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, pages);
        QVERIFY(extract(from, to, true));
        QCOMPARE(askedPages(), pages);
        // No page had entries.
        QCOMPARE(readAll(bufferFile(QStringLiteral("DrugRegister"))), QByteArray("[]"));
        const QList<QVariant> signal = handedOn(QStringLiteral("drugregister"));
        QVERIFY(!signal.isEmpty());
        QCOMPARE(signal.at(0).toString(), bufferFile(QStringLiteral("DrugRegister")));
        QCOMPARE(signal.at(1).toString(), bufferFile(QStringLiteral("DrugRegister")).replace(QStringLiteral(".json"), QStringLiteral(".gzip")));
        // The signal carries the window's end as it was asked for, without the extra day that the
        // last page adds.
        QCOMPARE(signal.at(2).toDateTime(), to);
        QCOMPARE(signal.at(3).toBool(), true);
        QCOMPARE(signal.at(5).toString(), QStringLiteral("pyxora"));
        QCOMPARE(signal.at(6).toString(), uploadToken);
    }

    void drugRegisterEntries_data()
    {
        // Pages are numbered from 1, matching the three months of the window below.
        QTest::addColumn<QList<int>>("pagesWithEntries");
        // The empty pages before and after must leave no stray separator in the array.
        QTest::newRow("only the second of three") << QList<int>{2};
        QTest::newRow("all three") << QList<int>{1, 2, 3};
        // The empty page in the middle must neither break the array nor end the paging early.
        QTest::newRow("first and last") << QList<int>{1, 3};
    }

    // The file holds exactly the entries of the pages that had any, in page
    // order, as one array.
    void drugRegisterEntries()
    {
        QFETCH(QList<int>, pagesWithEntries);
        const QStringList starts{"2024-01-01", "2024-02-01", "2024-03-01"};
        QJsonArray expected;
        for (int page : pagesWithEntries) {
            for (int n = 0; n < 2; ++n) {
                // The number tells page and position: page 2 gives 20 and 21, so a swapped or
                // repeated page shows in the comparison.
                const int entry = page * 10 + n;
                // Both uses of %1 take the entry number. The date is the first day of the page,
                // which is also the end of the page before, so an entry counted on both sides
                // would appear twice in the file.
                QVERIFY(m_register.sql(QStringLiteral("INSERT INTO drug_register VALUES (%1, 'DRUG %1', NULL, '%2');")
                                           .arg(entry)
                                           .arg(starts[page - 1])));
                expected.append(QJsonObject{{QStringLiteral("entry"), entry},
                                            {QStringLiteral("drug"), QStringLiteral("DRUG %1").arg(entry)},
                                            {QStringLiteral("recorded"), QJsonValue::Null}});
            }
        }
        QVERIFY(extract(at(2024, 1, 1), at(2024, 3, 15), false));
        // Empty pages are asked for as well: the paging follows the calendar and not the number of
        // entries found.
        QCOMPARE(askedPages().size(), 3);
        QCOMPARE(parsed(bufferFile(QStringLiteral("DrugRegister"))), expected);
        QCOMPARE(handedOn(QStringLiteral("drugregister")).at(3).toBool(), false);
    }

    // Statistics and products from the SQL backend, handed on with the
    // window's end and never as an initial upload.
    void statisticsAndProducts()
    {
        // The second product has an accent, an apostrophe and double quotes, which must survive
        // both the SQL text and the JSON file.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO stats VALUES (1, 'scripts', 42, '2024-02-01 20:00:00'); "
                                              "INSERT INTO products VALUES (1, 'Panadol', 4.25, NULL), "
                                              "(2, 'Zoë''s \"cream\"', 12.5, '2024-02-02 08:00:00');")));
        tvtest::LogCapture log;
        const QDateTime to = at(2024, 2, 10);
        // Sent directly and not through extract(), because isExtracting() has to be seen true
        // before the event loop runs again.
        m_pyxora->processUploadRequest(at(2024, 2, 1), to, true, uploadToken);
        QVERIFY(m_pyxora->isExtracting());
        QVERIFY(tvtest::waitUntil([this] { return m_complete->size() + m_failed->size() == 3; }, 30s));
        QVERIFY(!m_pyxora->isExtracting());
        QCOMPARE(m_failed->size(), 0);

        // The stored 20:00 is expected as 10:00 UTC, ten hours earlier. In the products below,
        // 08:00 on 2 February likewise becomes 22:00 on the 1st.
        const QJsonObject stats{{QStringLiteral("ord"), 1},
                                {QStringLiteral("label"), QStringLiteral("scripts")},
                                {QStringLiteral("total"), 42},
                                {QStringLiteral("updated"), QStringLiteral("2024-02-01T10:00:00.000Z")}};
        // Compared byte by byte: the indented object ends with a line break, so the closing
        // bracket stands on a line of its own.
        QCOMPARE(readAll(bufferFile(QStringLiteral("Stats"))),
                 "[" + QJsonDocument(stats).toJson(QJsonDocument::Indented) + "]");
        QCOMPARE(parsed(bufferFile(QStringLiteral("ProductList"))),
                 (QJsonArray{QJsonObject{{QStringLiteral("id"), 1},
                                         {QStringLiteral("name"), QStringLiteral("Panadol")},
                                         {QStringLiteral("price"), 4.25},
                                         {QStringLiteral("created"), QJsonValue::Null}},
                             QJsonObject{{QStringLiteral("id"), 2},
                                         {QStringLiteral("name"), QStringLiteral("Zoë's \"cream\"")},
                                         {QStringLiteral("price"), 12.5},
                                         {QStringLiteral("created"), QStringLiteral("2024-02-01T22:00:00.000Z")}}}));
        // The request was an initial upload, yet these two carry false. The drug register, checked
        // after the loop, carries true.
        for (const QString &type : {QStringLiteral("stats"), QStringLiteral("productlist")}) {
            const QList<QVariant> signal = handedOn(type);
            QVERIFY2(!signal.isEmpty(), qPrintable(type));
            QCOMPARE(signal.at(2).toDateTime(), to);
            QCOMPARE(signal.at(3).toBool(), false);
        }
        QCOMPARE(handedOn(QStringLiteral("drugregister")).at(3).toBool(), true);
        // The spelling follows the log line as it is written; correcting it in one place alone
        // would make the filter find nothing.
        const QStringList received = log.messages(QStringLiteral("default")).filter(QStringLiteral("Recieved request to upload: From-"));
        QCOMPARE(received.size(), 1);
        // The label must be there while its value must not, which the loop over all captured lines
        // checks.
        QVERIFY2(received[0].contains(QStringLiteral(" token:")), qPrintable(received[0]));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(uploadToken), qPrintable(line));
    }

    // The cloud backend has none of the three: all three files are handed
    // on, empty.
    void restBackend()
    {
        // The access manager is set up first, then makeDB() puts the REST backend in the place of
        // the one made by init().
        db::rest::NetworkAccessManager::initialise(QStringLiteral("http://127.0.0.1:9/v1"));
        db::Db::makeDB(QStringLiteral("restapi"));
        QVERIFY(extract(at(2024, 1, 1), at(2024, 3, 15), true));
        // Having nothing to deliver counts as a completion, not as a failure.
        QCOMPARE(m_complete->size(), 3);
        // An empty object, indented, is "{", a line break, "}" and another line break; the
        // brackets are put around that.
        QCOMPARE(readAll(bufferFile(QStringLiteral("Stats"))), QByteArray("[{\n}\n]"));
        QCOMPARE(parsed(bufferFile(QStringLiteral("Stats"))), (QJsonArray{QJsonObject()}));
        QCOMPARE(parsed(bufferFile(QStringLiteral("ProductList"))), QJsonArray());
        QCOMPARE(readAll(bufferFile(QStringLiteral("DrugRegister"))), QByteArray("[]"));
    }

    // Before the first backend has been chosen: every file is reported
    // failed, nothing is called.
    void noBackend()
    {
        // Takes away the backend that init() has just made.
        db::currentDb.reset();
        tvtest::LogCapture log;
        m_pyxora->processUploadRequest(at(2024, 1, 1), at(2024, 2, 1), false, uploadToken);
        // Checked with no wait in between: the three failures must have been emitted before the
        // call returned.
        QCOMPARE(m_failed->size(), 3);
        QStringList types;
        for (const QList<QVariant> &signal : *m_failed) {
            types << signal.at(1).toString();
            QCOMPARE(signal.at(2).toString(), QStringLiteral("pyxora"));
        }
        // The order is part of the check, since these failures are emitted one after another
        // within the call.
        QCOMPARE(types, (QStringList{"stats", "productlist", "drugregister"}));
        // Gives a completion that was queued by mistake the chance to arrive before the count is
        // taken.
        QCoreApplication::processEvents();
        QCOMPARE(m_complete->size(), 0);
        QVERIFY(!m_pyxora->isExtracting());
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("PyxoraApi::processUploadRequest    FAILED: No register backend")));
    }

    // A backend task that throws ends its own extraction only.
    void failingTaskEndsOnlyItsFile()
    {
        // Replaced after the API object was made, so the API has to look up the current backend
        // when a request comes in.
        db::currentDb = std::make_unique<FailingStatsDb>();
        QVERIFY(extract(at(2024, 1, 1), at(2024, 2, 1), false));
        // One failure and two completions make up the three signals that extract() waits for.
        QCOMPARE(m_failed->size(), 1);
        QCOMPARE(m_failed->at(0).at(1).toString(), QStringLiteral("stats"));
        QVERIFY(handedOn(QStringLiteral("stats")).isEmpty());
        QVERIFY(!handedOn(QStringLiteral("productlist")).isEmpty());
        QVERIFY(!handedOn(QStringLiteral("drugregister")).isEmpty());
    }

    void disabling()
    {
        // Switched on before the spies and the log capture exist, so that only the effects of
        // switching off are counted.
        m_pyxora->setEnabled(true);
        m_pyxora->setActive(true);
        QSignalSpy enabled(m_pyxora.get(), &IntegrationApi::enabledChanged);
        QSignalSpy active(m_pyxora.get(), &IntegrationApi::activeChanged);
        tvtest::LogCapture log;
        m_pyxora->setEnabled(false);
        QCOMPARE(enabled.size(), 1);
        QCOMPARE(active.size(), 1);
        QVERIFY(!m_pyxora->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{QStringLiteral("Pyxora api deactivated")});
        // A missing key would also read as false in the next check, so its presence is tested
        // separately.
        QVERIFY(tv::settings::open()->contains(QStringLiteral("Integration/PyxoraEnabled")));
        QCOMPARE(tv::settings::open()->value(QStringLiteral("Integration/PyxoraEnabled")).toBool(), false);

        // Switching off again changes nothing: no further signal, and still the one log line from
        // before.
        m_pyxora->setEnabled(false);
        QCOMPARE(enabled.size(), 1);
        QCOMPARE(active.size(), 1);
        QCOMPARE(int(log.messages(QStringLiteral("default")).size()), 1);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// here, after the class.
TV_TEST_MAIN(TestPyxoraExtraction)
#include "tst_pyxoraextraction.moc"
