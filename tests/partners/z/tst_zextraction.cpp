// The Z Software bulk extraction against a Z Office server on loopback.
// Catches windows asked for wrongly, pages spliced into a file that is no
// longer one JSON array or holds other elements than the server sent, a
// failed request handed on as data, and a failed data set that stops the
// ones after it.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "network/Manager.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;
using tvtest::FakeZOffice;

namespace {

// Handed to each extraction and expected back unchanged as the last argument of
// writeToFileComplete.
const QString uploadToken = QStringLiteral("upload-token-77");

using Paged = QCoro::Task<> (ZApi::*)(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString);
using Fill = void (FakeZOffice::*)(const QJsonArray &);

// The five data sets that are read a week at a time.
struct PagedSet {
    const char *name;
    // Member pointers let one test body run against each data set: extract starts the ZApi
    // coroutine, fill loads the rows the fake server will serve for it.
    Paged extract;
    Fill fill;
    QString path;
    // The two query items are compared by position as well as by name, so the from item has to
    // come first in the URL.
    QString fromKey;
    QString toKey;
    // Ends the buffer file's name, so "Orders" stands for z_initialBufferOrders.json; fileType is
    // the separate, differently cased name that travels in the signal.
    QString suffix;
    QString fileType;
};

// Each row's name doubles as the id prefix of its served rows (see init), so a file filled from
// the wrong endpoint differs in its ids and not just in its length.
const PagedSet pagedSets[] = {
    {"orders", &ZApi::extractOrdersDataCo, &FakeZOffice::setOrders, FakeZOffice::ordersPath,
     QStringLiteral("TransmittedDateFrom"), QStringLiteral("TransmittedDateTo"), QStringLiteral("Orders"),
     QStringLiteral("orders")},
    {"order stocks", &ZApi::extractOrderStocksDataCo, &FakeZOffice::setOrderStocks, FakeZOffice::orderStocksPath,
     QStringLiteral("TransmittedDateFrom"), QStringLiteral("TransmittedDateTo"), QStringLiteral("OrderStocks"),
     QStringLiteral("orderstocks")},
    {"receipt items", &ZApi::extractReceiptItemsDataCo, &FakeZOffice::setReceiptItems, FakeZOffice::receiptItemsPath,
     QStringLiteral("ReceiptDateFrom"), QStringLiteral("ReceiptDateTo"), QStringLiteral("ReceiptItems"),
     QStringLiteral("receiptitems")},
    {"receipts", &ZApi::extractReceiptsDataCo, &FakeZOffice::setReceipts, FakeZOffice::receiptsPath,
     QStringLiteral("ReceiptDateFrom"), QStringLiteral("ReceiptDateTo"), QStringLiteral("Receipts"),
     QStringLiteral("receipts")},
    {"claim scripts", &ZApi::extractClaimScriptsDataCo, &FakeZOffice::setClaimScripts, FakeZOffice::claimScriptsPath,
     QStringLiteral("DispensedDateFrom"), QStringLiteral("DispensedDateTo"), QStringLiteral("ClaimScripts"),
     QStringLiteral("claimscripts")},
};

// Ids count from 1, so rows("home", 3) gives home-1 to home-3. The names carry a non-ASCII letter
// and quotation marks that JSON has to escape, so a file that damages encoding or escaping no
// longer compares equal.
QJsonArray rows(const QString &prefix, int count)
{
    QJsonArray made;
    for (int i = 1; i <= count; ++i)
        made.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-%2").arg(prefix).arg(i)},
                                {QStringLiteral("name"), QStringLiteral("Zoë O'Brien \"%1\"").arg(i)}});
    return made;
}

// A file that can't be opened yields text that is not JSON instead of an empty array of bytes, so
// a missing file can't pass for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The file as Qt reads it; an object when it is no JSON array.
QJsonArray parsed(const QString &path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(readAll(path), &error);
    // The marker element keeps a broken file from comparing equal to an expected empty array, and
    // puts the path into the failure message.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return QJsonArray{QJsonObject{{QStringLiteral("unreadable"), path}}};
    return document.array();
}

// Python's json module reads each file as an array of that many elements.
bool pythonReads(const QStringList &paths, const QList<int> &counts)
{
    // A second, independent parser checks the files, in case Qt's reader accepts something that
    // others refuse. After -c the arguments alternate path and count, which the slices from 1 and
    // from 2 pull apart again.
    QProcess python;
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import json, sys\n"
                                         "for path, count in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                         "    data = json.load(open(path, encoding='utf-8'))\n"
                                         "    assert isinstance(data, list) and len(data) == int(count), path\n")};
    // Walks both lists by the same index, so counts needs an entry for each path.
    for (qsizetype i = 0; i < paths.size(); ++i)
        arguments << paths[i] << QString::number(counts[i]);
    python.start(QStringLiteral("python3"), arguments);
    // Also false when python3 could not be started, so a machine without it fails the test instead
    // of skipping the check.
    if (!python.waitForFinished(30000))
        return false;
    if (python.exitCode() != 0)
        qWarning().noquote() << python.readAllStandardError();
    // The exit code means something only after a normal exit, hence both conditions; a failed
    // assert in the script ends Python with a code other than 0.
    return python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// The form in which patient and script queries carry their times: midnight on 1 May 2024 becomes
// 2024-05-01T00:00:00.000. The paged data sets send plain dates instead.
QString text(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
}

} // namespace

// Runs each test against a fresh fake server and a fresh, active ZApi. init() builds them, a test
// runs an extraction, and then compares up to four traces of it: the requests the server kept, the
// writeToFileComplete signals in m_complete, the buffer file on disk and the captured log lines.
// The extractions ending in Co are awaited by the test; the others are plain calls whose results
// are checked as soon as they return.
class TestZExtraction : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeZOffice> m_server;
    std::unique_ptr<ZApi> m_z;
    // Records the signal that hands a file on. Its arguments are, in order: JSON path, gzip path,
    // date, initial flag, file type, partner and upload token.
    std::unique_ptr<QSignalSpy> m_complete;
    const QDateTime m_day1 = QDateTime(QDate(2024, 5, 1), QTime(0, 0));

    // The name holds neither date nor window, so a data set has one fixed buffer path whatever
    // range was asked for.
    QString bufferFile(const QString &suffix) const
    {
        return tvtest::TestEnvironment::instance()->appDataLocation() + QStringLiteral("/z_initialBuffer") + suffix
             + QStringLiteral(".json");
    }

    // The fileType of each file handed on, in order.
    QStringList handedOn() const
    {
        QStringList types;
        for (const QList<QVariant> &signal : *m_complete)
            types << signal.at(4).toString();
        return types;
    }

    // The integration was switched off by the extraction (on this thread,
    // through its event loop).
    bool deactivated() const
    {
        // Returns as soon as the integration is inactive and gives up after ten seconds, so use it
        // where switching off is expected; tests that expect it to stay on look at isActive()
        // directly.
        return tvtest::waitUntil([this] { return !m_z->isActive(); }, 10s);
    }

    // A failing QCOMPARE leaves this helper but not the test that called it, which runs on and is
    // still reported as failed. The signal at index has to exist, so callers compare the spy's
    // size or have it fail first.
    void checkHandedOn(int index, const QString &suffix, const QDateTime &dateTime, bool isInitialUpload,
                       const QString &fileType)
    {
        const QList<QVariant> signal = m_complete->at(index);
        QCOMPARE(signal.at(0).toString(), bufferFile(suffix));
        // bufferFile returns a fresh string, so replacing the ending changes just this copy:
        // z_initialBufferOrders.json is expected beside z_initialBufferOrders.gzip.
        QCOMPARE(signal.at(1).toString(), bufferFile(suffix).replace(QStringLiteral(".json"), QStringLiteral(".gzip")));
        QCOMPARE(signal.at(2).toDateTime(), dateTime);
        QCOMPARE(signal.at(3).toBool(), isInitialUpload);
        QCOMPARE(signal.at(4).toString(), fileType);
        QCOMPARE(signal.at(5).toString(), QStringLiteral("z"));
        QCOMPARE(signal.at(6).toString(), uploadToken);
    }

private Q_SLOTS:
    void init()
    {
        // Settings outlive the ZApi object, so what an earlier test stored is dropped before new
        // values go in.
        tv::settings::open()->clear();
        network::currentManager = std::make_unique<network::Manager>();
        m_server = std::make_unique<FakeZOffice>();
        QVERIFY(m_server->listen());
        // KEY-1 has to be the same text as the access key stored for ZApi further down, or the
        // server and the client would hold different accounts.
        m_server->setAccount(QStringLiteral("KEY-1"), ZApiSettings::partnerKey(*tv::settings::open()));
        m_server->setApiDescription(QStringLiteral("Build 1.0.201"));
        m_server->setClients(FakeZOffice::fixture(QStringLiteral("client_dispenseinfo_one")));
        m_server->setScripts(FakeZOffice::fixture(QStringLiteral("script_query_two")));
        // Two rows per paged set, so an extraction over two windows yields four elements. The
        // parentheses are needed because a call binds tighter than the member pointer operator.
        for (const PagedSet &set : pagedSets)
            (m_server.get()->*set.fill)(rows(QString::fromLatin1(set.name), 2));
        m_server->setNursingHomes(rows(QStringLiteral("home"), 3));

        auto settings = tv::settings::open();
        settings->setValue(ZApiSettings::urlStringKey, m_server->address());
        // The key is stored encrypted and the flag after it says so; the two lines have to change
        // together.
        settings->setValue(ZApiSettings::accessKeyKey, encryptString(QStringLiteral("KEY-1")));
        settings->setValue(ZApiSettings::encipheredKey, true);
        settings->setValue(ZApiSettings::enabledKey, true);
        m_z = std::make_unique<ZApi>();
        // Reads the values written above, so the settings must be complete, with the server
        // already listening, before this call.
        m_z->loadSettings();
        // Start-up talks to the server too. Waiting for both the active state and the API version
        // lets those requests finish, so that clearing the list afterwards leaves each test with
        // its own requests alone. Without the wait a late one could break a test that counts
        // requests or expects none.
        QVERIFY(tvtest::waitUntil([&] { return m_z->isActive() && !m_z->apiVersion().isNull(); }));
        m_server->clearRequests();
        m_complete = std::make_unique<QSignalSpy>(m_z.get(), &IntegrationApi::writeToFileComplete);
    }

    void cleanup()
    {
        // Takes things down in reverse: the spy before the ZApi it watches, and ZApi before the
        // server and the network manager it was started with.
        m_complete.reset();
        m_z.reset();
        m_server.reset();
        network::currentManager.reset();
    }

    // Windows of at most 7 days that share their boundary date; the file
    // holds every element served, in order, and is handed on once.
    void pagedWindows_data()
    {
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("days");
        QTest::addColumn<QList<QStringList>>("windows");
        // Rows carry an index into pagedSets, and pagedWindows looks the entry up again. Each set
        // gets two rows: an empty range and one longer than a week.
        for (int set = 0; set < int(std::size(pagedSets)); ++set) {
            const QByteArray name(pagedSets[set].name);
            QTest::newRow((name + ", from equal to to").constData()) << set << 0 << QList<QStringList>{};
            // Ten days from 1 May end on 11 May, which gives one full window, 1 to 8 May, and a
            // remainder of three days, 8 to 11 May.
            QTest::newRow((name + ", ten days").constData())
                << set << 10
                << QList<QStringList>{{QStringLiteral("2024-05-01"), QStringLiteral("2024-05-08")},
                                      {QStringLiteral("2024-05-08"), QStringLiteral("2024-05-11")}};
        }
    }

    void pagedWindows()
    {
        QFETCH(int, set);
        QFETCH(int, days);
        QFETCH(QList<QStringList>, windows);
        const PagedSet &dataSet = pagedSets[set];
        const QDateTime to = m_day1.addDays(days);

        // The member pointer picks the extraction. The range starts at m_day1, and with days at 0
        // both ends are the same moment.
        QVERIFY(tvtest::await((m_z.get()->*dataSet.extract)(m_day1, to, true, nullptr, uploadToken)));

        QList<QStringList> asked;
        for (const QList<std::pair<QString, QString>> &query : m_server->queriesTo(dataSet.path)) {
            // The size is checked first because the next lines index both query items; it also
            // catches an extra parameter.
            QCOMPARE(query.size(), 2);
            QCOMPARE((QStringList{query[0].first, query[1].first}), (QStringList{dataSet.fromKey, dataSet.toKey}));
            asked << QStringList{query[0].second, query[1].second};
        }
        // For the empty range this also shows that no request was sent, since the expected list
        // has no windows.
        QCOMPARE(asked, windows);
        QCOMPARE(m_complete->size(), 1);
        checkHandedOn(0, dataSet.suffix, to, true, dataSet.fileType);
        // Compared byte for byte, because parsed() would accept other spellings of an empty array.
        // An empty range still hands a file on.
        if (windows.isEmpty())
            QCOMPARE(readAll(bufferFile(dataSet.suffix)), QByteArray("[]"));
        QCOMPARE(parsed(bufferFile(dataSet.suffix)), m_server->served(dataSet.path));
        // Keeps the comparison above from passing on two empty arrays: two windows must have
        // served 2 * 2 = 4 elements, no window none.
        QCOMPARE(m_server->served(dataSet.path).size(), 2 * windows.size());
        QVERIFY(m_z->isActive());
    }

    // What each page's body does to the orders file, two windows long.
    void pageBodies_data()
    {
        QTest::addColumn<QByteArrayList>("bodies");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QByteArray>("elements"); // the file's array, compact
        // emptyLines counts pages logged as empty and foundPages those logged as found. A failed
        // page counts as neither.
        QTest::addColumn<int>("emptyLines");
        QTest::addColumn<int>("foundPages");

        // Only the exact two bytes [] count as an empty page, so both windows log the empty line
        // and none is found.
        QTest::newRow("every page empty") << QByteArrayList{"[]", "[]"} << true << QByteArray("[]") << 2 << 0;
        // Three bytes are no longer the exact empty answer, so this page is logged as found
        // although it adds no element; the second page is the one empty line.
        QTest::newRow("empty and one byte more")
            << QByteArrayList{"[]\n", "[]"} << true << QByteArray("[]") << 1 << 1;
        // A found page without elements must not leave a separator behind, or the file would start
        // with a comma before id 2.
        QTest::newRow("a blank inside") << QByteArrayList{"[ ]", R"([{"id":2}])"} << true << QByteArray(R"([{"id":2}])")
                                        << 0 << 2;
        // White space after the closing bracket differs per page, a line feed and then a carriage
        // return with line feed. Both have to go with the bracket when the pages are joined into
        // three elements.
        QTest::newRow("closing bracket and line feed")
            << QByteArrayList{"[{\"id\":1}]\n", "[{\"id\":2},{\"id\":3}]\r\n"} << true
            << QByteArray(R"([{"id":1},{"id":2},{"id":3}])") << 0 << 2;
        QTest::newRow("indented pages")
            << QByteArrayList{"[\n  {\n    \"id\": 1\n  }\n]", "[\n  {\n    \"id\": 2\n  }\n]\n"} << true
            << QByteArray(R"([{"id":1},{"id":2}])") << 0 << 2;
        // A reply of status 200 with no bytes passes as a found page without elements here,
        // whereas the patient extraction treats the same answer as a failure.
        QTest::newRow("no body at all") << QByteArrayList{"", R"([{"id":2}])"} << true << QByteArray(R"([{"id":2}])")
                                        << 0 << 2;
        // One body is enough, as the failure ends the extraction: a second window would be
        // answered with the server's own rows and raise foundPages above 0.
        QTest::newRow("an object") << QByteArrayList{R"({"id":1})"} << false << QByteArray() << 0 << 0;
        // The first page is good and logged as found, yet its element must not be handed on once
        // the second page fails.
        QTest::newRow("a page of HTML") << QByteArrayList{R"([{"id":1}])", "<html>busy</html>"} << false << QByteArray()
                                        << 0 << 1;
        // Starts like a good page, so a check of the first byte alone would let the trailing
        // object into the file.
        QTest::newRow("bytes after the array") << QByteArrayList{"[{\"id\":1}]\n{}"} << false << QByteArray() << 0 << 0;
    }

    void pageBodies()
    {
        QFETCH(QByteArrayList, bodies);
        QFETCH(bool, complete);
        QFETCH(QByteArray, elements);
        QFETCH(int, emptyLines);
        QFETCH(int, foundPages);
        // Queued replies are used up in order, one per request, so the first body answers the
        // window from 1 May and the second the one from 8 May.
        for (const QByteArray &body : std::as_const(bodies))
            m_server->enqueue("GET", FakeZOffice::ordersPath, {200, body});
        const QDateTime to = m_day1.addDays(10);
        // Log lines start with the call and its dates in QDateTime's default text form, so the
        // label is built the same way.
        const QString label = QStringLiteral("ZApi::extractOrdersDataCo(%1, %2)").arg(m_day1.toString(), to.toString());
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(m_z->extractOrdersDataCo(m_day1, to, false, nullptr, uploadToken)));

        const QStringList lines = log.messages(QStringLiteral("default"));
        // count() matches whole lines, while filter() matches parts of them, which the found line
        // needs because the page's dates follow the label.
        QCOMPARE(int(lines.count(label + QStringLiteral(" : Order API returned empty"))), emptyLines);
        QCOMPARE(int(lines.filter(label + QStringLiteral(" Found  Page ")).size()), foundPages);
        QCOMPARE(int(lines.count(label + QStringLiteral("    COMPLETE"))), foundPages);
        // A failed row ends here: nothing is handed on, the integration goes off and the error is
        // logged, so there is no file to look at.
        if (!complete) {
            QCOMPARE(m_complete->size(), 0);
            QVERIFY(deactivated());
            QVERIFY(lines.contains(label + QStringLiteral(" : Order API Error: UnknownContentError")));
            return;
        }
        QCOMPARE(handedOn(), QStringList{QStringLiteral("orders")});
        // The compact form removes the pages' own indentation, so only the elements and their
        // order are compared.
        QCOMPARE(QJsonDocument(parsed(bufferFile(QStringLiteral("Orders")))).toJson(QJsonDocument::Compact), elements);
        // The expected count comes from Qt's reading, so this asks both parsers to agree on the
        // file; the elements themselves were compared one line up.
        QVERIFY(pythonReads({bufferFile(QStringLiteral("Orders"))}, {int(parsed(bufferFile(QStringLiteral("Orders"))).size())}));
        QVERIFY(m_z->isActive());
    }

    // The lines a found page and a whole data set leave, as written.
    void pageLines()
    {
        const QDateTime to = m_day1.addDays(10);
        const QString label =
            QStringLiteral("ZApi::extractReceiptItemsDataCo(%1, %2)").arg(m_day1.toString(), to.toString());
        tvtest::LogCapture log;
        QVERIFY(tvtest::await(m_z->extractReceiptItemsDataCo(m_day1, to, false, nullptr, uploadToken)));
        const QStringList lines = log.messages(QStringLiteral("default"));
        // Compares the whole filtered list, so an additional or missing line fails as well. Two
        // windows give five lines: one START, then a found line and a COMPLETE for each page, with
        // no closing line for the data set.
        QCOMPARE(lines.filter(QStringLiteral("ZApi::extractReceiptItemsDataCo")),
                 (QStringList{label + QStringLiteral("    START"),
                              label + QStringLiteral(" Found  Page ") + m_day1.toString() + QStringLiteral(" for until ")
                                  + m_day1.addDays(7).toString(),
                              label + QStringLiteral("    COMPLETE"),
                              label + QStringLiteral(" Found  Page ") + m_day1.addDays(7).toString()
                                  + QStringLiteral(" for until ") + to.toString(),
                              label + QStringLiteral("    COMPLETE")}));
        // The request carries plain dates even though the label and the page lines show full date
        // and time.
        QVERIFY(lines.contains(QStringLiteral("Sending query to: ") + m_server->address()
                               + QStringLiteral("/Api/Receipt/ReceiptItems?ReceiptDateFrom=2024-05-01&ReceiptDateTo=2024-05-08")));
        // One response per window, so neither page was asked for twice.
        QCOMPARE(int(lines.count(QStringLiteral("Response Code: 200"))), 2);
    }

    void invalidFromSendsNothing()
    {
        tvtest::LogCapture log;
        // The await still succeeds: a bad start date ends the coroutine early and is reported in
        // the log. A null QDateTime prints as nothing, which is why the expected label has an
        // empty first argument.
        QVERIFY(tvtest::await(m_z->extractClaimScriptsDataCo(QDateTime(), m_day1, false, nullptr, uploadToken)));
        QVERIFY(m_server->requests().isEmpty());
        QCOMPARE(m_complete->size(), 0);
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("ZApi::extractClaimScriptsDataCo(, %1)    FAILED: Invalid fromDate")
                                  .arg(m_day1.toString())));
    }

    // Orders fail on their second window: no orders file, the integration
    // switched off, and every other data set still read and handed on.
    void failedDataSetDoesNotStopTheOthers()
    {
        // The first week succeeds, so an orders file could have been handed on with kept-out in
        // it; the 500 in the second week has to prevent that.
        m_server->enqueue("GET", FakeZOffice::ordersPath, {200, R"([{"id":"kept-out"}])"});
        m_server->enqueue("GET", FakeZOffice::ordersPath, {500, R"({"message":"boom"})"});
        const QDateTime to = m_day1.addDays(10);
        tvtest::LogCapture log;

        m_z->extractPosData(m_day1, to, true, nullptr, uploadToken);

        // The list is complete right after the call, so extractPosData has to return only once its
        // last data set is done. It also fixes the order, with nursing homes between order stocks
        // and receipt items.
        QCOMPARE(handedOn(), (QStringList{"orderstocks", "nursingHome", "receiptitems", "receipts", "claimscripts"}));
        QVERIFY(deactivated());
        const QStringList lines = log.messages(QStringLiteral("default"));
        // The switch-off is logged once, although five more data sets are read after the failure.
        QCOMPARE(int(lines.count(ZApi::deactivatedLine)), 1);
        QVERIFY(lines.contains(QStringLiteral("ZApi::extractOrdersDataCo(%1, %2) : Order API Error: InternalServerError")
                                   .arg(m_day1.toString(), to.toString())));
        QCOMPARE(lines.filter(QStringLiteral("Extracting Z Office ")),
                 (QStringList{"Extracting Z Office Orders", "Extracting Z Office Order Stocks",
                              "Extracting Z Office Nursing Homes", "Extracting Z Office Reciept Items",
                              "Extracting Z Office Reciepts", "Extracting Z Office Claim Scripts"}));
        QStringList paths;
        QList<int> counts;
        for (const PagedSet &set : pagedSets) {
            // Holds for orders too: the failed second window is not tried again, and the other
            // sets ask for both of theirs.
            QCOMPARE(m_server->requestsTo(set.path).size(), 2);
            if (set.fileType == QLatin1String("orders"))
                continue;
            QCOMPARE(parsed(bufferFile(set.suffix)), m_server->served(set.path));
            paths << bufferFile(set.suffix);
            // Two windows of two rows each.
            counts << 4;
        }
        // Nursing homes are not in pagedSets, having no window, so their file is checked and added
        // to Python's list by hand.
        QCOMPARE(parsed(bufferFile(QStringLiteral("NursingHome"))), rows(QStringLiteral("home"), 3));
        paths << bufferFile(QStringLiteral("NursingHome"));
        counts << 3;
        QVERIFY(pythonReads(paths, counts));
    }

    void nursingHomes_data()
    {
        QTest::addColumn<QJsonArray>("homes");
        QTest::newRow("none") << QJsonArray();
        QTest::newRow("three") << rows(QStringLiteral("home"), 3);
    }

    // One request without a window; an empty answer gives no file, any
    // other is dated with the time it was read.
    void nursingHomes()
    {
        QFETCH(QJsonArray, homes);
        m_server->setNursingHomes(homes);
        // A fixed clock makes the date in the signal predictable. With the real time the
        // comparison in checkHandedOn would miss by however long the request took.
        const QDateTime readAt(QDate::currentDate(), QTime(9, 30, 15));
        m_z->setClock([readAt] { return readAt; });
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(m_z->extractNursingHomeDataCo(false, nullptr, uploadToken)));

        QCOMPARE(m_server->requestsTo(FakeZOffice::nursingHomesPath).size(), 1);
        QVERIFY(m_server->requestsTo(FakeZOffice::nursingHomesPath)[0].query.isEmpty());
        // Differs from the paged sets, which hand on a file holding [] when there is nothing to
        // read.
        if (homes.isEmpty()) {
            QCOMPARE(m_complete->size(), 0);
            QVERIFY(log.messages(QStringLiteral("default"))
                        .contains(QStringLiteral("ZApi::extractNursingHomeDataCo : Nursing Home API returned empty")));
            return;
        }
        QCOMPARE(m_complete->size(), 1);
        checkHandedOn(0, QStringLiteral("NursingHome"), readAt, false, QStringLiteral("nursingHome"));
        QCOMPARE(parsed(bufferFile(QStringLiteral("NursingHome"))), homes);
    }

    void patients_data()
    {
        QTest::addColumn<int>("toDaysAgo");
        QTest::addColumn<bool>("initial");
        QTest::addColumn<bool>("lastModified");
        // The shortened query needs both conditions, a range that ends today and an upload that is
        // not the initial one. The other two rows each break one of them.
        QTest::newRow("to today, not initial") << 0 << false << true;
        QTest::newRow("to today, initial") << 0 << true << false;
        QTest::newRow("to yesterday, not initial") << 1 << false << false;
    }

    void patients()
    {
        QFETCH(int, toDaysAgo);
        QFETCH(bool, initial);
        QFETCH(bool, lastModified);
        // Counted back from the present because the choice of query depends on whether the range
        // ends today; a fixed date would only reach the last row.
        const QDateTime to = QDateTime::currentDateTime().addDays(-toDaysAgo);
        const QDateTime from = to.addDays(-30);

        m_z->extractPatientData(from, to, initial, nullptr, uploadToken);

        const QList<QList<std::pair<QString, QString>>> queries = m_server->queriesTo(FakeZOffice::dispenseInfoPath);
        QCOMPARE(queries.size(), 1);
        // The short form sends the start alone. Otherwise the request has no query at all, so the
        // range limits nothing and the whole list is fetched.
        if (lastModified)
            QCOMPARE(queries[0], (QList<std::pair<QString, QString>>{{QStringLiteral("FromLastModified"), text(from)}}));
        else
            QVERIFY(queries[0].isEmpty());
        QCOMPARE(m_complete->size(), 1);
        checkHandedOn(0, QStringLiteral("Patient"), to, initial, QStringLiteral("patient"));
        QCOMPARE(parsed(bufferFile(QStringLiteral("Patient"))), FakeZOffice::fixture(QStringLiteral("client_dispenseinfo_one")));
    }

    // A failed or unreadable answer switches the integration off and hands
    // nothing on: a failure is not data.
    void patientsFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        // The log names the network error for a bad status, and UnknownContentError for a 200
        // whose body is not an array.
        QTest::newRow("500 without body") << 500 << QByteArray() << QStringLiteral("Patient api Error: InternalServerError");
        QTest::newRow("an object") << 200 << QByteArray(R"({"id":1})")
                                   << QStringLiteral("Patient api Error: UnknownContentError");
        QTest::newRow("nothing") << 200 << QByteArray() << QStringLiteral("Patient api Error: UnknownContentError");
        // Two brackets around 2047 blanks make 2049 bytes against a cap of 2048. The body is a
        // valid empty array, so its size is the one thing that can fail it.
        QTest::newRow("one byte over the cap") << 200 << '[' + QByteArray(2047, ' ') + ']'
                                               << QStringLiteral("Patient api Error: Reply larger than the cap of 2048 bytes");
    }

    void patientsFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        // The cap is set after init() has finished the start-up requests, so it applies to the
        // patient answer under test. Fields not named here take their defaults.
        m_z->setTiming({.maxReplyBytes = 2048});
        m_server->enqueue("GET", FakeZOffice::dispenseInfoPath, {status, body});
        tvtest::LogCapture log;
        m_z->extractPatientData(m_day1, m_day1.addDays(3), false, nullptr, uploadToken);
        QVERIFY(deactivated());
        QCOMPARE(m_complete->size(), 0);
        // On failure the whole captured log is printed, which shows the line that was written in
        // place of the expected one.
        QVERIFY2(log.messages(QStringLiteral("default")).contains(line), qPrintable(log.lines().join(u'\n')));
    }

    void scripts_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("toDaysAgo");
        QTest::addColumn<bool>("initial");
        QTest::addColumn<bool>("lastModified");
        // FromLastModified takes three things together: a range ending today, an upload that is
        // not initial, and a short range. Three days pass as short and seven do not; the rows
        // leave the limit between them open.
        QTest::newRow("3 days ending today, not initial") << 3 << 0 << false << true;
        QTest::newRow("3 days ending today, initial") << 3 << 0 << true << false;
        QTest::newRow("3 days ending yesterday") << 3 << 1 << false << false;
        QTest::newRow("7 days ending today") << 7 << 0 << false << false;
    }

    void scripts()
    {
        QFETCH(int, days);
        QFETCH(int, toDaysAgo);
        QFETCH(bool, initial);
        QFETCH(bool, lastModified);
        const QDateTime to = QDateTime::currentDateTime().addDays(-toDaysAgo);
        const QDateTime from = to.addDays(-days);

        m_z->extractScriptData(from, to, initial, nullptr, uploadToken);

        const QList<QList<std::pair<QString, QString>>> queries = m_server->queriesTo(FakeZOffice::scriptsPath);
        // Seven days still fit into one window, so each row expects a single request.
        QCOMPARE(queries.size(), 1);
        // Either the start alone or both ends of the range, here with time and milliseconds,
        // unlike the dates of the paged sets.
        if (lastModified)
            QCOMPARE(queries[0], (QList<std::pair<QString, QString>>{{QStringLiteral("FromLastModified"), text(from)}}));
        else
            QCOMPARE(queries[0], (QList<std::pair<QString, QString>>{{QStringLiteral("DispensedDateFrom"), text(from)},
                                                                    {QStringLiteral("DispensedDateTo"), text(to)}}));
        QCOMPARE(m_complete->size(), 1);
        checkHandedOn(0, QStringLiteral("Script"), to, initial, QStringLiteral("script"));
        QCOMPARE(parsed(bufferFile(QStringLiteral("Script"))), m_server->served(FakeZOffice::scriptsPath));
        // Guards the comparison above against two empty arrays; the fixture holds two scripts.
        QCOMPARE(m_server->served(FakeZOffice::scriptsPath).size(), 2);
    }

    // The second week fails: the first week's scripts are not handed on as
    // if they were all, and the integration is switched off.
    void scriptsFailure()
    {
        // Ten days need two windows, and the queue answers the first with a script and the second
        // with a 503.
        m_server->enqueue("GET", FakeZOffice::scriptsPath, {200, R"([{"id":"week-1"}])"});
        m_server->enqueue("GET", FakeZOffice::scriptsPath, {503, R"({"message":"busy"})"});
        tvtest::LogCapture log;
        m_z->extractScriptData(m_day1, m_day1.addDays(10), true, nullptr, uploadToken);
        // Exactly two requests: both weeks were asked for, and the failed one was not repeated.
        QCOMPARE(m_server->requestsTo(FakeZOffice::scriptsPath).size(), 2);
        QVERIFY(deactivated());
        QCOMPARE(m_complete->size(), 0);
        QVERIFY(log.messages(QStringLiteral("default")).contains(QStringLiteral("Script Error: ServiceUnavailableError")));
    }
};

TV_TEST_MAIN(TestZExtraction)
#include "tst_zextraction.moc"
