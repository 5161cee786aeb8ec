// The cloud register backend on its production road - makeDB("restapi"),
// the REST executor, the serial queue, the generated client and the request
// worker - against a scripted cloud on loopback: the exact requests for
// scripts and invoices (golden bodies), the answers as result maps in the
// reply's order, every failure as "(type) text", strictly one request at a
// time, and no token or cookie in any log line.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ServiceThread.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestMain.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rest/ApiIntegration.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/PostingBody.h"
#include "backend/db/rest/RestApiImpl.h"
#include "backend/db/rest/bearerToken.h"
#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"
#include "network/exchange/ReplyLimits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>

#include <atomic>
#include <limits>
#include <optional>

using namespace std::chrono_literals;
using Reply = tvtest::FakeHttpServer::Reply;

// Makes Reply usable as a column type of a data-driven test: failuresComeBackAsText_data() stores
// whole replies in its table and QFETCH takes them out again as QVariants.
Q_DECLARE_METATYPE(Reply)

namespace {

// Kept without the scheme word. init() puts "Bearer " in front of it, the header check builds the
// same text, and the log check looks for the bare value, so it finds the token whatever is printed
// before it.
const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.cGhhcm1hY3k.c2VjcmV0LXNpZ25hdHVyZQ");

// Builds one script in which the parameters vary and everything else is fixed, so a golden body
// differs from entry to entry only where a test means it to. The last constructor argument is
// derived from the source: "fred-12" gives "S-fred-12".
std::unique_ptr<IntegrationItem> script(const QString &source, const QString &firstName, const QString &address,
                                        QDate born, const QString &cardPosition, QDateTime dispensed, double quantity)
{
    // Nearly every argument is a QString passed by position, so the compiler cannot notice two
    // that change places. Keep neighbouring values different from each other; then a swapped pair
    // shows up in the golden comparison.
    auto item = std::make_unique<IntegrationItem>(
        source, firstName, QStringLiteral("Lee"), born, QStringLiteral("F"), address, QStringLiteral("Brisbane"),
        QStringLiteral("4000"), QStringLiteral("QLD"), QStringLiteral("ann@example.org"), QStringLiteral("0731234567"),
        QStringLiteral("0499000111"), QStringLiteral("2951234561"), cardPosition, QStringLiteral("Sam"),
        QStringLiteral("Ng"), QStringLiteral("M"), QStringLiteral("1234567"), QStringLiteral("MED0001234567"),
        QStringLiteral("Toowong Clinic"), QStringLiteral("5 Rd"), QStringLiteral("Toowong"), QStringLiteral("QLD"),
        QStringLiteral("4066"), QStringLiteral("0733334444"), QStringLiteral("sam@clinic.org"), QStringLiteral("Pat"),
        QStringLiteral("Chen"), QStringLiteral("PHA0009876543"), QStringLiteral("M"), QDate(1985, 6, 1),
        QStringLiteral("pat@pharmacy.org"), QStringLiteral("0755556666"), QStringLiteral("0488000222"),
        QStringLiteral("0711112222"), 3, dispensed, QStringLiteral("AMOXICILLIN 500MG CAP"), QStringLiteral("12345678"),
        quantity, QStringLiteral("S-") + source);
    item->setProductName(QStringLiteral("Amoxil"));
    return item;
}

// Three scripts with the quirks of the mapping: medicare number and card
// position joined, schedule 8 or not, local times sent in UTC without
// milliseconds, an unknown date of birth, text that needs escaping.
std::vector<std::unique_ptr<IntegrationItem>> threeScripts()
{
    // The vector owns the records and raw() only lends pointers to them, so a caller keeps it
    // alive until the posting made from it has been answered.
    std::vector<std::unique_ptr<IntegrationItem>> items;
    // The 42 milliseconds are there to be dropped on the way out. The time is local, so its UTC
    // text in the golden body depends on the time zone the test runs in.
    items.push_back(script(QStringLiteral("fred-12"), QStringLiteral("Ann"), QStringLiteral("1 Main St"), QDate(1950, 2, 3),
                           QStringLiteral("2"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)), 20));
    items.back()->setIsOwing(true);
    // The second script takes the empty side of each choice: an invalid date of birth, no card
    // position and a time of exactly midnight. Its quantity of 2.5 shows that fractions survive,
    // and its three flags differ from those set on the first script.
    items.push_back(script(QStringLiteral("fred-13"), QStringLiteral("Bo"), QStringLiteral("2 Main St"), QDate(),
                           QString(), QDateTime(QDate(2024, 1, 1), QTime(0, 0)), 2.5));
    items.back()->setIsS8(true);
    items.back()->setIsDeferred(true);
    items.back()->setIsDeleted(true);
    // A two-digit card position, a letter beyond ASCII and quotation marks inside the address,
    // together in one record.
    items.push_back(script(QStringLiteral("corumLots-7"), QStringLiteral("Zoë"), QStringLiteral("12 \"The Oaks\""),
                           QDate(2000, 12, 31), QStringLiteral("10"), QDateTime(QDate(2024, 7, 1), QTime(9, 30)), 1));
    return items;
}

// The first invoice fills every field and has two lines with opposite flags. The second leaves its
// contact and address fields null and has no lines, so the golden body also fixes how absent text
// and an empty list are written.
std::vector<std::unique_ptr<IntegrationInvoiceItem>> twoInvoices()
{
    std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
    invoices.push_back(std::make_unique<IntegrationInvoiceItem>(
        QStringLiteral("Symbion"), QStringLiteral("0733001100"), QStringLiteral("0400111222"),
        QStringLiteral("orders@symbion.example"), QStringLiteral("Kim"), QStringLiteral("QLD"), QStringLiteral("Brisbane"),
        QStringLiteral("4000"), QStringLiteral("9 Dock St"), QStringLiteral("Warehouse 2"), 2, QStringLiteral("Urgent"),
        QStringLiteral("INV-77"), QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0, 500)),
        QList<IntegrationInvoiceLine>{{QStringLiteral("111"), QStringLiteral("Oxycodone 5mg"), QStringLiteral("OXYCODONE 5MG TAB"), 10, true},
                                      {QStringLiteral("222"), QStringLiteral("Paracetamol"), QStringLiteral("PARACETAMOL 500MG"), 100, false}},
        QStringLiteral("fo-1")));
    invoices.push_back(std::make_unique<IntegrationInvoiceItem>(
        QStringLiteral("API"), QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
        QString(), 0, QString(), QStringLiteral("INV-78"), QDateTime(QDate(2024, 5, 2), QTime(8, 0)),
        QList<IntegrationInvoiceLine>{}, QStringLiteral("fo-2")));
    return invoices;
}

// Text and numbers at the edges of the JSON writing: every character that
// needs escaping, letters beyond ASCII and beyond the first plane, a lone
// surrogate, numbers that are whole, tiny, huge, negative zero or not
// finite, dates that are invalid or far off, and every field empty.
const QList<QString> awkwardTexts{
    QStringLiteral("quote \" backslash \\ slash / end"),
    QString::fromUtf16(u"controls \u0001\u0008\u0009\u000a\u000c\u000d\u001f\u007f end"),
    QStringLiteral("Zoë Ångström – “curly” €"),
    QString::fromUtf16(u"emoji \U0001F48A and \U00010348"),
    QString::fromUtf16(u"lone \xD800 high") + QString(QChar(0xDC00)) + QStringLiteral(" low"),
    QString(),
    QStringLiteral(" "),
    QString(QChar(u'\0')) + QStringLiteral("nul first"),
};
// The literal ending in 993 is 2^53 + 1, which a double cannot hold; it rounds to the same value
// as the entry before it. NaN and infinity have no notation in JSON, so the golden files fix what
// is sent in their place.
const QList<double> awkwardNumbers{0.0, -0.0, 0.1, 1.0 / 3, 2.5, 1e-7, 1e21, 9007199254740992.0, 9007199254740993.0,
                                   123456789012345678901234567890.0, -42.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), 4294967296.5, 1e300};

// Makes one script per awkward number, fifteen in all, and pairs each with texts, dates and times
// by taking the index modulo each list's size. Adding, removing or moving an entry in one of the
// lists therefore changes many records and the golden file with them.
std::vector<std::unique_ptr<IntegrationItem>> awkwardScripts()
{
    std::vector<std::unique_ptr<IntegrationItem>> items;
    for (qsizetype i = 0; i < awkwardNumbers.size(); ++i) {
        // With eight texts, script 6 gets text 6 and, as the other one, text (6 + 3) % 8 = 1.
        // Fifteen scripts go round the list nearly twice, so every text is used as both.
        const QString text = awkwardTexts[i % awkwardTexts.size()];
        const QString other = awkwardTexts[(i + 3) % awkwardTexts.size()];
        const QList<QDate> dates{QDate(), QDate(999, 1, 2), QDate(2024, 2, 29), QDate(1, 1, 1)};
        // The last time has an offset of -34200 seconds, nine and a half hours behind UTC, so
        // 02:30 there is 12:00 UTC on the same day. The third lies one millisecond before local
        // midnight of 1 January 1970, and the first is invalid.
        const QList<QDateTime> times{QDateTime(), QDateTime(QDate(2024, 3, 31), QTime(2, 30), QTimeZone::UTC),
                                     QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999)),
                                     QDateTime(QDate(2024, 10, 6), QTime(2, 30), QTimeZone::fromSecondsAheadOfUtc(-34200))};
        // The two texts alternate through the text fields, so neighbouring fields differ. The
        // integer runs through 0, -1 and both ends of the int range, and the second date is one
        // step ahead of the first: script 3 gets the first of January of year 1 and then an
        // invalid date.
        auto item = std::make_unique<IntegrationItem>(
            QStringLiteral("awk-%1").arg(i), text, other, dates[i % dates.size()], text, other, text, other, text,
            other, text, other, text, other, text, other, text, other, text, other, text, other, text, other, text,
            other, text, other, text, other, dates[(i + 1) % dates.size()], text, other, text, other,
            QList<int>{0, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}[i % 4],
            times[i % times.size()], other, text, awkwardNumbers[i], other);
        item->setProductName(text);
        // Owing is set on odd and S8 on even indexes, so the two are never equal, while the steps
        // of 3 and 5 vary the other flags against them. Script 0 is deferred, deleted and S8 but
        // not owing.
        item->setIsOwing(i % 2);
        item->setIsDeferred(i % 3 == 0);
        item->setIsDeleted(i % 5 == 0);
        item->setIsS8(i % 2 == 0);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::unique_ptr<IntegrationInvoiceItem>> awkwardInvoices()
{
    std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
    for (qsizetype i = 0; i < awkwardTexts.size(); ++i) {
        const QString text = awkwardTexts[i];
        const QString other = awkwardTexts[(i + 5) % awkwardTexts.size()];
        QList<IntegrationInvoiceLine> lines;
        for (qsizetype j = 0; j < i % 4; ++j)
            lines.append({text, other, text, awkwardNumbers[(i * 3 + j) % awkwardNumbers.size()], j % 2 == 1});
        const QList<QDateTime> times{QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0, 500)), QDateTime(),
                                     QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), QTimeZone::UTC)};
        invoices.push_back(std::make_unique<IntegrationInvoiceItem>(
            text, other, text, other, text, other, text, other, text, other, int(i), other, text,
            times[i % times.size()], lines, QStringLiteral("awk-inv-%1").arg(i)));
    }
    return invoices;
}

// Lends out plain pointers in the vector's order, the form the posting calls and the body writers
// take. Nothing is copied or handed over, so the list is valid only as long as the vector and its
// records are.
template<typename T>
QList<T *> raw(const std::vector<std::unique_ptr<T>> &items)
{
    QList<T *> list;
    for (const auto &item : items)
        list << item.get();
    return list;
}

// Writes a processed reply by hand, with the entries in the order given. An empty list of entries
// yields an empty "results" array.
QByteArray results(const QList<std::tuple<QString, int, QString>> &entries)
{
    QByteArray body = R"({"code": 0, "message": "Processed", "results": [)";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto &[source, code, message] = entries[i];
        // The two-string arg() fills %1 and %2 in one pass, then %3 and %4 follow. Texts are
        // inserted without JSON escaping, so ids and messages must be free of quotes, backslashes
        // and place markers such as %3. The first entry gets an empty separator, later ones a
        // comma.
        body += QStringLiteral(R"(%1{"source_id": "%2", "response": {"code": %3, "message": "%4"}})")
                    .arg(i ? QStringLiteral(", ") : QString(), source)
                    .arg(code)
                    .arg(message)
                    .toUtf8();
    }
    return body + "]}";
}

// Compares a long text with its golden file; TV_UPDATE_GOLDEN=1 rewrites it.
bool matchesGolden(const QByteArray &actual, const QString &name)
{
    const QString path = QStringLiteral(TV_TEST_DATA_DIR "/") + name;
    // In update mode nothing is compared: the result is true when all bytes were written. Look
    // through the changed golden files before keeping them, since the tests pass whatever was
    // sent.
    if (qEnvironmentVariableIntValue("TV_UPDATE_GOLDEN")) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(actual) == actual.size();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("cannot read %s", qPrintable(path));
        return false;
    }
    const QByteArray expected = file.readAll();
    if (expected == actual)
        return true;
    const QList<QByteArray> want = expected.split('\n'), got = actual.split('\n');
    for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
        if (want.value(i) != got.value(i)) {
            qWarning("%s differs from line %lld:\n  golden: %s\n  actual: %s", qPrintable(name), i + 1,
                     want.value(i).constData(), got.value(i).constData());
            break;
        }
    }
    return false;
}

// Port 0 lets the system choose a free port. The probe closes when the function returns, so
// nothing is listening on the returned port and a connection to it is refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Each test follows the same path: useCloud() points the backend at a server, replies are queued
// on it, a call on db::currentDb is awaited, and then the answer, the recorded requests or the
// captured log are checked. The scripted cloud lives as long as the class, while the backend's
// state is global, so init() and cleanup() have to set it up and take it down around every test.
class TestRestApiImpl : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_cloud;

    // Without a valid timeout the setting is removed rather than left alone, so a value from an
    // earlier test cannot carry over. The setting has to be written before initialise(), which
    // turns it into requestTimeout and also sets baseUrl. A test that overrides either of these
    // directly must do so after this call.
    void useCloud(const QString &base, const QVariant &timeout = QVariant())
    {
        auto settings = tv::settings::open();
        if (timeout.isValid())
            settings->setValue(QStringLiteral("dbtimeout"), timeout);
        else
            settings->remove(QStringLiteral("dbtimeout"));
        settings->sync();
        db::rest::NetworkAccessManager::initialise(base);
        db::Db::makeDB(QStringLiteral("restapi"));
    }

    QString cloud(const QString &path = QStringLiteral("/v1")) const { return m_cloud.baseUrl().toString() + path; }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_cloud.listen()); }

    void init()
    {
        // The server is shared by all tests, so requests recorded earlier would spoil the counts
        // and the calls to first() below.
        m_cloud.clearRequests();
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::rest::bearerToken = QStringLiteral("Bearer ") + token;
    }

    // Takes the backend down from the top: first the Db object, then the work still in the thread
    // pool and the queue, and only then the network manager that work uses. Resetting the manager
    // earlier would pull it from under a running request.
    void cleanup()
    {
        db::currentDb.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QVERIFY(tvtest::waitUntil([] { return db::rest::Dispatcher::instance()->isIdle(); }, 10s));
        QCoreApplication::sendPostedEvents(); // the queue's last look for work
        db::rest::networkAccessManager.reset();
        db::currentDbStatus.reset();
        // Some tests shorten these two globals. They are put back here because useCloud() does not
        // set them itself.
        db::rest::requestDeadline = exchange::defaultDeadline;
        db::rest::maxReplyBytes = exchange::registerReplyCap;
    }

    void scriptsArriveAsTheCloudExpects()
    {
        useCloud(cloud());
        // The reply lists the records in another order than they are sent, 13, 7, 12 against 12,
        // 13, 7. An implementation that paired answers with the request by position would fail the
        // comparison below.
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"),
                        Reply{200, results({{"fred-13", 2, "Modified"}, {"corumLots-7", 3, "Deleted"}, {"fred-12", 1, "Added"}})});
        const auto items = threeScripts();
        // await() wraps the result in an optional, so there are two levels to check: whether an
        // answer came at all, and whether that answer holds maps or an error text. The error may
        // be read only after the first check.
        const auto answer = tvtest::await(db::currentDb->addIntegrationItem(raw(items), true, db::Cancel::fresh()));
        QVERIFY(answer);
        QVERIFY2(answer->has_value(), qPrintable(answer->error()));
        // One map per entry of the reply, in the reply's order, each naming
        // the record it answers.
        const QList<QVariantMap> expected{
            {{"responseID", 2}, {"responseMessage", "Modified fred-13"}, {"sourceID", "fred-13"}},
            {{"responseID", 3}, {"responseMessage", "Deleted corumLots-7"}, {"sourceID", "corumLots-7"}},
            {{"responseID", 1}, {"responseMessage", "Added fred-12"}, {"sourceID", "fred-12"}},
        };
        QCOMPARE(answer->value(), expected);

        // All three scripts travel in one request, not one request each.
        QCOMPARE(m_cloud.requests().size(), 1);
        const auto sent = m_cloud.requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QStringLiteral("/v1/incoming/prescriptions"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer ") + token.toLatin1());
        QCOMPARE(sent.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("gzip"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        // The backend accepts gzip for replies but sends its own body uncompressed, which is why
        // the recorded bytes can be held against the golden file directly.
        QVERIFY(!sent.headers.contains("Content-Encoding"));
        QVERIFY(matchesGolden(sent.body, QStringLiteral("incoming_prescriptions_three.json")));
    }

    // An entry with an empty source id names no record: its map has no
    // "sourceID", and the handler pairs such answers by position.
    void anEntryWithoutSourceIdNamesNoRecord()
    {
        useCloud(cloud());
        // Two entries answer three scripts, and both are still passed on: the number of entries
        // need not match the number of records sent. The message keeps the space that would have
        // stood before the source id, so "Added" becomes "Added " in the maps below.
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"),
                        Reply{200, results({{"", 1, "Added"}, {"", 2, "Modified"}})});
        const auto items = threeScripts();
        const auto answer = tvtest::await(db::currentDb->addIntegrationItem(raw(items), true, db::Cancel::fresh()));
        QVERIFY(answer);
        QVERIFY2(answer->has_value(), qPrintable(answer->error()));
        const QList<QVariantMap> expected{
            {{"responseID", 1}, {"responseMessage", "Added "}},
            {{"responseID", 2}, {"responseMessage", "Modified "}},
        };
        QCOMPARE(answer->value(), expected);
    }

    // A base ending in a slash gives a doubled slash: the path is appended
    // to the server's text as it stands.
    void invoicesArriveAsTheCloudExpects()
    {
        // The base "/v1/" followed by "/incoming/invoices" makes "/v1//incoming/invoices". The
        // reply is queued under exactly that path, and the recorded request is compared with it
        // again further down.
        useCloud(cloud(QStringLiteral("/v1/")));
        Reply reply{200, results({{"fo-1", 1, "Added"}, {"fo-2", 1, "Added"}})};
        // A compressed reply must be unpacked before its results are read; the maps checked below
        // come out of it.
        reply.gzip = true;
        m_cloud.enqueue("POST", QStringLiteral("/v1//incoming/invoices"), reply);
        const auto invoices = twoInvoices();
        const auto answer = tvtest::await(db::currentDb->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh()));
        QVERIFY(answer && answer->has_value());
        QCOMPARE(answer->value().size(), 2);
        QCOMPARE(answer->value()[1].value(QStringLiteral("responseMessage")).toString(), QStringLiteral("Added fo-2"));
        const auto sent = m_cloud.requests().first();
        QCOMPARE(sent.path, QStringLiteral("/v1//incoming/invoices"));
        QVERIFY(matchesGolden(sent.body, QStringLiteral("incoming_invoices_two.json")));
    }

    // Bodies with the awkward texts and numbers above are the very bytes
    // the cloud has always been sent for them.
    void awkwardValuesGoOutAsBefore_data()
    {
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QString>("golden");
        QTest::newRow("scripts") << false << "incoming_prescriptions_awkward.json";
        QTest::newRow("invoices") << true << "incoming_invoices_awkward.json";
    }
    // Both rows run the same steps and differ in the call, the path and the golden file. They also
    // pass opposite values for the flag, true for invoices and false for scripts.
    void awkwardValuesGoOutAsBefore()
    {
        QFETCH(bool, invoices);
        QFETCH(QString, golden);
        useCloud(cloud());
        const QString path = invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions");
        m_cloud.enqueue("POST", path, Reply{200, results({{"awk-0", 1, "Added"}})});
        std::optional<db::Db::AddResult> answer;
        // Each branch awaits its own call because the vector that owns the records ends with the
        // branch. Moving the await below the if would leave the posting with pointers to destroyed
        // records.
        if (invoices) {
            const auto items = awkwardInvoices();
            answer = tvtest::await(db::currentDb->addIntegrationInvoiceItem(raw(items), true, db::Cancel::fresh()));
        } else {
            const auto items = awkwardScripts();
            answer = tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        }
        QVERIFY(answer && answer->has_value());
        QCOMPARE(m_cloud.requests().size(), 1);
        QVERIFY(matchesGolden(m_cloud.requests().first().body, golden));
    }

    // For records of random texts, numbers and dates the body written
    // straight from them is the text of the generated request model.
    void bodiesAreTheModelsText()
    {
        // A fixed seed makes a failing run repeatable. The order in which C++ evaluates the text()
        // calls in one argument list is unspecified, so another compiler may build other records;
        // that does no harm, as both sides of each comparison are built from the same objects.
        QRandomGenerator random(50);
        // Half of the texts are whole and the other half are cut to a random length from 0 up to
        // the full size. A cut can fall inside a surrogate pair, which gives more lone surrogates
        // than the list itself holds. The + 1 also keeps the range at one value for an empty text.
        const auto text = [&random] {
            QString value = awkwardTexts[random.bounded(awkwardTexts.size())];
            return random.bounded(2) ? value : value.left(random.bounded(value.size() + 1));
        };
        // Either a number from the list or one between -500000 and 500000, nearly always with a
        // long fraction.
        const auto number = [&random] {
            return random.bounded(2) ? awkwardNumbers[random.bounded(awkwardNumbers.size())]
                                     : (random.generateDouble() - 0.5) * 1e6;
        };
        // 60000 days reach from 1900 into 2064, so dates on both sides of 1970 occur.
        const auto date = [&random] { return QDate(1900, 1, 1).addDays(random.bounded(60000)); };
        // Up to 10^12 milliseconds, almost 32 years, are added to 1990. The cast to qint64 cuts
        // off the fraction, leaving whole milliseconds, so most times carry some that the body has
        // to treat just as the model does.
        const auto when = [&random] {
            return QDateTime(QDate(1990, 1, 1), QTime(0, 0)).addMSecs(qint64(random.bounded(1e12)));
        };
        for (int round = 0; round < 20; ++round) {
            std::vector<std::unique_ptr<IntegrationItem>> items;
            std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
            // Rounds hold 0, 1, 2 or 3 scripts and as many invoices, so the empty list comes up in
            // every fourth round, starting with the first.
            for (int i = 0; i < round % 4; ++i) {
                items.push_back(std::make_unique<IntegrationItem>(
                    text(), text(), text(), date(), text(), text(), text(), text(), text(), text(), text(), text(), text(),
                    text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), text(),
                    text(), text(), text(), text(), date(), text(), text(), text(), text(), int(random.generate()), when(),
                    text(), text(), number(), text()));
                items.back()->setIsS8(random.bounded(2));
                items.back()->setIsOwing(random.bounded(2));
                QList<IntegrationInvoiceLine> lines;
                for (int j = random.bounded(3); j > 0; --j)
                    lines.append({text(), text(), text(), number(), random.bounded(2) == 1});
                invoices.push_back(std::make_unique<IntegrationInvoiceItem>(
                    text(), text(), text(), text(), text(), text(), text(), text(), text(), text(), random.bounded(3),
                    text(), text(), when(), lines, text()));
            }
            const bool ignoreRemoved = round % 2;
            // The reference is built the long way: each record becomes a generated model, the
            // models go into the request in the same order, and the request writes itself as JSON.
            // The direct writer must match it byte for byte, including the order of the keys, so a
            // field added to one road has to be added to the other.
            bcloud::PXC_Post_incoming_prescription_request prescriptions;
            prescriptions.setIgnoreRemoved(ignoreRemoved);
            QList<bcloud::PXC_Prescription> scriptModels;
            for (const auto &item : items)
                scriptModels << db::rest::RestApiImpl::toPrescription(*item);
            prescriptions.setPrescriptions(scriptModels);
            QCOMPARE(db::rest::prescriptionsBody(raw(items), ignoreRemoved), prescriptions.asJson().toUtf8());

            bcloud::PXC_Post_incoming_invoice_request invoiceRequest;
            invoiceRequest.setIgnoreRemoved(ignoreRemoved);
            QList<bcloud::PXC_Invoice> invoiceModels;
            for (const auto &invoice : invoices)
                invoiceModels << db::rest::RestApiImpl::toInvoice(*invoice);
            invoiceRequest.setInvoices(invoiceModels);
            QCOMPARE(db::rest::invoicesBody(raw(invoices), ignoreRemoved), invoiceRequest.asJson().toUtf8());
        }
    }

    void failuresComeBackAsText_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QVariant>("timeout");
        QTest::addColumn<QString>("error"); // a leading "^" compares the start only

        // A stalled reply is an answer that does not come. This row sets a time-out of 300 ms to
        // stay quick; the other rows pass an invalid QVariant and run with the default.
        Reply never;
        never.stall = true;
        QTest::newRow("time-out") << never << QVariant(300) << "(4) Timed out waiting for response";
        QTest::newRow("server error") << Reply{500, "upstream down", "text/plain"} << QVariant()
                                      << "^(401) Error transferring ";
        QTest::newRow("refused token") << Reply{401, R"({"message":"expired"})"} << QVariant() << "^(204) ";
        // 2xx replies without the result list must not pass as "nothing to report".
        QTest::newRow("2xx, not JSON") << Reply{200, "<html>maintenance</html>", "text/html"} << QVariant()
                                       << "(399) The cloud's reply holds no readable results (HTTP 200)";
        QTest::newRow("2xx, no results") << Reply{200, R"({"code": 0, "message": "ok"})"} << QVariant()
                                         << "(399) The cloud's reply holds no readable results (HTTP 200)";
        // The list is there, but its entry has no "response". One unreadable entry makes the whole
        // reply an error instead of being skipped.
        QTest::newRow("2xx, broken entry") << Reply{200, R"({"code": 0, "message": "ok", "results": [{"source_id": "a"}]})"}
                                           << QVariant() << "(399) The cloud's reply holds no readable results (HTTP 200)";
        QTest::newRow("204, no body") << Reply{204, QByteArray(), QByteArray()} << QVariant()
                                      << "(399) The cloud's reply holds no readable results (HTTP 204)";
        // The padding consists of spaces after the closing brace, so the text is still valid JSON
        // with a good result. Its size of 4097 bytes is then the one thing that can make it fail
        // against the cap of 4096.
        QTest::newRow("one byte over the cap") << Reply{200, results({{"fred-12", 1, "Added"}}).leftJustified(4097, ' ')}
                                               << QVariant() << "(299) Reply larger than the cap of 4096 bytes";
    }
    // Runs one failing posting per row and checks it twice: the text handed to the caller, and the
    // single warning that must carry the same type and text.
    void failuresComeBackAsText()
    {
        QFETCH(Reply, reply);
        QFETCH(QVariant, timeout);
        QFETCH(QString, error);
        useCloud(cloud(), timeout);
        db::rest::maxReplyBytes = 4096;
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), reply);
        const auto items = threeScripts();
        // Starts after useCloud(), so the lines written while the backend is being set up are not
        // among those captured.
        tvtest::LogCapture capture;
        const auto answer = tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        QVERIFY(answer);
        QVERIFY(!answer->has_value());
        if (error.startsWith(u'^'))
            QVERIFY2(answer->error().startsWith(error.mid(1)), qPrintable(answer->error()));
        else
            QCOMPARE(answer->error(), error);
        const QStringList warnings = capture.lines().filter(QStringLiteral("tv.backend|warning|addIntegrationItem "));
        QCOMPARE(warnings.size(), 1);
        // "(type) text" comes from the same two items as the warning line.
        const QString typeAndText = answer->error().mid(1).replace(QStringLiteral(") "), QStringLiteral(" "));
        QCOMPARE(warnings.first(), QStringLiteral("tv.backend|warning|addIntegrationItem ") + typeAndText);
    }

    // A reply that keeps trickling in never lets the time-out strike, which
    // restarts on progress: the posting's deadline ends it as a time-out,
    // and the posting queued behind it goes out then, not when the trickle
    // would have ended.
    void aTrickledPostingEndsAtItsDeadline()
    {
        useCloud(cloud(), 500);
        // The three times depend on each other. Pieces come every 100 ms, well inside the 500 ms
        // time-out, so the silence is never long enough to end the posting, and the deadline of
        // 1500 ms falls long before the hundred pieces have been sent.
        db::rest::requestDeadline = 1500ms;
        Reply trickle{200, {}};
        trickle.pieces = QList<QByteArray>(100, " ");
        // The first piece is already a complete, good reply and the rest is white space. The
        // posting therefore fails because the reply has not finished, not because of what it says.
        trickle.pieces.first() = results({{"fred-12", 1, "Added"}});
        trickle.interval = 100ms;
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), trickle);
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/invoices"), Reply{200, results({{"fo-1", 1, "Added"}})});
        const auto items = threeScripts();
        const auto invoices = twoInvoices();
        QElapsedTimer clock;
        clock.start();
        auto first = db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh());
        auto second = db::currentDb->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh());
        // The second posting is awaited first, so the measured time is how long it was held up by
        // the one in front. About 1.5 seconds are expected; the limit of 6 leaves room for a slow
        // machine and still lies clearly below the ten seconds of the trickle.
        const auto behind = tvtest::await(std::move(second));
        const qint64 took = clock.elapsed();
        QVERIFY(behind && behind->has_value());
        QVERIFY2(took < 6000, qPrintable(QString::number(took))); // the trickle alone takes ten seconds
        const auto trickled = tvtest::await(std::move(first));
        QVERIFY(trickled && !trickled->has_value());
        QCOMPARE(trickled->error(), QStringLiteral("(4) Timed out waiting for response"));
    }

    void anUnreachableCloudIsAnError()
    {
        // The port was free a moment ago and has no listener, so the connection is refused and
        // there is no HTTP status to report. Only the type is compared, because the rest of the
        // text comes from the network layer.
        useCloud(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        const auto invoices = twoInvoices();
        const auto answer = tvtest::await(db::currentDb->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh()));
        QVERIFY(answer && !answer->has_value());
        QVERIFY2(answer->error().startsWith(QStringLiteral("(1) ")), qPrintable(answer->error()));
    }

    // One successful posting, line by line.
    void onePostingTracesItsWay()
    {
        useCloud(cloud());
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), Reply{200, results({{"fred-12", 1, "Added"}})});
        const auto items = threeScripts();
        tvtest::LogCapture capture;
        QVERIFY(tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh())));
        // The awaited answer arrives before the log is complete: the queue's last look for work is
        // written after the "Finished" line. Comparing at once would sometimes miss the eighth
        // line.
        QVERIFY(tvtest::waitUntil([&] { return capture.messages().size() == 8; }, 5s));
        QCOMPARE(capture.messages(), (QStringList{
                                         "addIntegrationItem -> RestExecutor::exec Started",
                                         "postIncomingPrescription db::rest::ApiIntegration::postIncomingPrescription",
                                         "_process _processing = false size = 1",
                                         "operator () db::rest::ApiIntegration::postIncomingPrescription -> OK",
                                         "operator () db::rest::ApiIntegration::postIncomingPrescription -> Completed",
                                         "requestCompleted queue size = 0",
                                         "addIntegrationItem -> RestExecutor::exec Finished",
                                         "_process _processing = false size = 0",
                                     }));
    }

    // Two polls in quick succession: the second request leaves only once the
    // first one's completion handler has run.
    void postingsRunOneAtATime()
    {
        useCloud(cloud());
        // The delay keeps the first request open while the second posting is queued. Without it
        // the first could be over by then, and the test would show nothing about the order.
        Reply slow{200, results({{"fred-12", 1, "Added"}})};
        slow.delay = 300ms;
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), slow);
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/invoices"), Reply{200, results({{"fo-1", 1, "Added"}})});
        tvtest::LogCapture capture;
        QList<qsizetype> completedBefore;
        // Notes at each arrival how many completion lines have been logged so far. The expected
        // {0, 1} says that nothing was completed when the first request came in and exactly one
        // posting when the second did.
        connect(&m_cloud, &tvtest::FakeHttpServer::requestReceived, this, [&] {
            completedBefore << capture.messages().filter(QStringLiteral("-> Completed")).size();
        });
        const auto items = threeScripts();
        const auto invoices = twoInvoices();
        auto first = db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh());
        auto second = db::currentDb->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh());
        // value_or() turns a missing answer into an error, so one check covers both no answer and
        // a failed posting.
        QVERIFY(tvtest::await(std::move(second)).value_or(std::unexpected(QString()))); // the later one finishes too
        QVERIFY(tvtest::await(std::move(first)).value_or(std::unexpected(QString())));
        // The lambda refers to local variables while the server outlives the test, so the
        // connection must end before they do.
        disconnect(&m_cloud, nullptr, this, nullptr);
        QCOMPARE(completedBefore, (QList<qsizetype>{0, 1}));
        // Shows that the second posting really was waiting in the queue while the first was being
        // processed.
        QVERIFY(capture.messages().contains(QStringLiteral("_process _processing = true size = 1")));
    }

    // Every line of postings that succeed, fail and time out, with the cloud
    // setting a cookie and asking for authentication: neither the token nor
    // the cookie shows.
    void noLogLineShowsATokenOrCookie()
    {
        useCloud(cloud(), 300);
        // Switches on the debug lines as well, since these are the ones that print headers. The
        // rules are global to the process and are put back before the lines are searched.
        QLoggingCategory::setFilterRules(QStringLiteral("tv.*.debug=true\ndefault.debug=true"));
        const QList<std::pair<QByteArray, QByteArray>> secrets{
            {"Set-Cookie", "session=cookie-c0ffee; HttpOnly"},
            {"WWW-Authenticate", "Bearer realm=\"cloud\", error=\"invalid_token\""},
            {"Authorization", "Bearer " + token.toLatin1()},
        };
        // Each outcome takes its own way through the logging: a success, a refusal and a time-out.
        // The first two replies send all three headers, including the token itself as a response
        // header.
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), Reply{200, results({{"a", 1, "x"}}), "application/json", secrets});
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), Reply{401, "no", "text/plain", secrets});
        Reply never;
        never.stall = true;
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), never);
        const auto items = threeScripts();
        tvtest::LogCapture capture;
        // Only an answer is required here, not a success, because two of the three postings are
        // meant to fail.
        for (int i = 0; i < 3; ++i)
            QVERIFY(tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh())));
        QLoggingCategory::setFilterRules(QString());
        const QStringList lines = capture.lines();
        // Proves that response headers were logged at all. Without this, the searches below would
        // also pass if the debug lines were switched off.
        QVERIFY(lines.filter(QStringLiteral("ResponseHeaders:")).size() >= 1);
        for (const QString &line : lines) {
            // The cookie and the authentication header are searched by a fragment, so a line that
            // shows only part of the value is caught too.
            QVERIFY2(!line.contains(token), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("c0ffee")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("invalid_token")), qPrintable(line));
        }
        QCOMPARE(m_cloud.requests().size(), 3);
    }

    // The server address leads to a closed port, so a version check that tried to ask the cloud
    // would get an error. Success shows that the backend answers on its own.
    void authorizeAcceptsWithoutAsking()
    {
        useCloud(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        QStringList order;
        connect(db::currentDbStatus.get(), &db::DbStatus::dbVersionChanged, this, [&] { order << "version"; });
        connect(db::currentDbStatus.get(), &db::DbStatus::dbAuthorizedChanged, this, [&] { order << "authorised"; });
        connect(db::currentDbStatus.get(), &db::DbStatus::dbAuthorizationMessagedChanged, this, [&] { order << "message"; });
        tvtest::LogCapture capture;
        const auto authorised = tvtest::await(db::currentDbStatus->checkVersionCo());
        QVERIFY(authorised);
        QVERIFY(*authorised);
        // The order of the signals is fixed as well: a listener to the version or the message can
        // already read the authorisation.
        QCOMPARE(order, (QStringList{"authorised", "version", "message"}));
        QCOMPARE(db::currentDbStatus->dbVersion(), 1);
        QVERIFY(db::currentDbStatus->dbAuthorized());
        QCOMPARE(db::currentDbStatus->dbAuthorizationMessage(), QStringLiteral("Tolvane Integration is up to date."));
        QCOMPARE(capture.messages(), (QStringList{
                                         "authorize -> RestExecutor::exec Started",
                                         "authorize -> RestExecutor::exec Finished",
                                         "checkVersionCo dbAuthorized: true dbAuthorizationMessage: Tolvane Integration is up to date.",
                                     }));
    }

    // The cloud register has nothing to extract: statistics come back as an empty object, products
    // and register entries as empty arrays. No reply is queued, and the request list at the end
    // confirms that none was needed.
    void extractionsAreEmptyAndSendNothing()
    {
        useCloud(cloud());
        QCOMPARE(tvtest::await(db::currentDb->extractStats(db::Cancel::fresh())), QJsonObject());
        QCOMPARE(tvtest::await(db::currentDb->extractProducts(db::Cancel::fresh())), QJsonArray());
        QCOMPARE(tvtest::await(db::currentDb->extractDrugRegisterEntries(QDateTime::currentDateTime().addDays(-1),
                                                                         QDateTime::currentDateTime(), db::Cancel::fresh())),
                 QJsonArray());
        QVERIFY(m_cloud.requests().isEmpty());
    }

    // Checks what initialise() leaves in the globals, first without a stored time-out and then
    // with one.
    void initialiseFixesTheValuesOfEveryRequest()
    {
        // Starts before useCloud() this time, because the line written by initialise() is part of
        // the test.
        tvtest::LogCapture capture;
        useCloud(cloud());
        QCOMPARE(capture.messages().first(), QStringLiteral("initialise"));
        QCOMPARE(db::rest::baseUrl, cloud());
        QCOMPARE(db::rest::serverDescription, QStringLiteral("PX backend REST API server"));
        QCOMPARE(db::rest::requestTimeout, 60000u);
        // The time-out is stored as text here, as a settings file may return it, and must still
        // end up as the number 2500.
        useCloud(cloud(), QStringLiteral("2500"));
        QCOMPARE(db::rest::requestTimeout, 2500u);
        db::rest::ApiIntegration api;
        // qt_metacast() goes by name and returns null unless the object's class, a base or a
        // declared interface is called "Client". Together with the class name below, this ties the
        // type to names that a rename would break without a compile error.
        QVERIFY(api.qt_metacast("Client"));
        QCOMPARE(api.metaObject()->className(), "db::rest::ApiIntegration");
    }

    // The cloud fails postings in each of its ways, more often than the
    // manager keeps connections to one server: every exchange that ended
    // gives its connection back, so the posting after them goes out and is
    // answered at once instead of waiting for a connection that never frees.
    void everyFailedPostingGivesItsConnectionBack_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("server error") << "500";
        QTest::newRow("refused token") << "401";
        QTest::newRow("never answered") << "stall";
        QTest::newRow("2xx, not JSON") << "html";
        QTest::newRow("server standing still") << "freeze";
        QTest::newRow("connection reset") << "reset";
        // Replies still coming when the backend ends them.
        QTest::newRow("past the reply cap") << "cap";
        QTest::newRow("past the deadline") << "deadline";
    }
    void everyFailedPostingGivesItsConnectionBack()
    {
        QFETCH(QString, fault);
        // On a thread of its own, so that it can stand still as a server
        // process does while the backend waits.
        tvtest::ServiceThread thread;
        QVERIFY(thread.begin());
        QObject thawer; // goes before the thread, and takes a thaw still queued with it
        std::unique_ptr<tvtest::FakeHttpServer> cloud;
        // The handler reads this flag on the server's thread and the test clears it on its own,
        // hence the atomic. Sharing the ownership lets the handler keep it as long as the server
        // does.
        auto failing = std::make_shared<std::atomic<bool>>(true);
        QString base;
        // The server is created inside the service thread so that its sockets belong to that
        // thread's event loop. If it cannot listen, base stays empty and the check after the call
        // stops the test.
        QVERIFY(thread.call([&] {
            cloud = std::make_unique<tvtest::FakeHttpServer>();
            if (!cloud->listen())
                return;
            base = cloud->baseUrl().toString() + QStringLiteral("/v1");
            cloud->setHandler("POST", QStringLiteral("/v1/incoming/prescriptions"),
                              [failing, fault, &thread, &thawer](const tvtest::FakeHttpServer::Request &) -> Reply {
                                  if (!failing->load())
                                      return Reply{200, results({{"fred-12", 1, "Added"}})};
                                  if (fault == QLatin1String("500"))
                                      return Reply{500, "upstream down", "text/plain"};
                                  if (fault == QLatin1String("401"))
                                      return Reply{401, R"({"message":"expired"})"};
                                  if (fault == QLatin1String("html"))
                                      return Reply{200, "<html>busy</html>", "text/html"};
                                  if (fault == QLatin1String("freeze")) {
                                      // Goes on long after the backend stopped waiting.
                                      QMetaObject::invokeMethod(&thawer, [&thread] {
                                          QTimer::singleShot(700ms, &thread, [&thread] { thread.thaw(); });
                                      });
                                      thread.freeze(10s);
                                      return Reply{200, results({{"fred-12", 1, "Added"}})};
                                  }
                                  if (fault == QLatin1String("cap") || fault == QLatin1String("deadline")) {
                                      // Three hundred pieces at 100 ms would take half a minute,
                                      // so the backend has to end the exchange itself. For "cap"
                                      // the first piece alone, 5000 bytes, exceeds the limit of
                                      // 4096; for "deadline" the pieces keep the 300 ms time-out
                                      // from striking until 400 ms are over.
                                      Reply trickle{200, {}};
                                      trickle.pieces = QList<QByteArray>(300, " ");
                                      if (fault == QLatin1String("cap"))
                                          trickle.pieces.first() = QByteArray(5000, ' ');
                                      trickle.interval = 100ms;
                                      return trickle;
                                  }
                                  // Reached by the "stall" row. The "reset" row sends its failing
                                  // postings to another server and so does not come here.
                                  Reply never;
                                  never.stall = true;
                                  return never;
                              });
        }));
        QVERIFY(!base.isEmpty());
        // Runs on every way out, failed checks included. The thread must be thawed first, or the
        // call that follows could not be carried out on it; the server is then destroyed on the
        // thread it was created on.
        const auto stop = qScopeGuard([&] {
            thread.thaw();
            thread.call([&] { cloud.reset(); });
        });
        useCloud(base, 300);
        db::rest::maxReplyBytes = 4096;
        if (fault == QLatin1String("deadline"))
            db::rest::requestDeadline = 400ms;
        tvtest::HangUpServer hangUp;
        // Only the address changes, after useCloud() has set it; the network manager stays the one
        // that later has to deliver the good posting.
        if (fault == QLatin1String("reset"))
            db::rest::baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(hangUp.serverPort());

        const auto items = threeScripts();
        // QNetworkAccessManager opens at most six parallel connections to one host. Eight failures
        // in a row are thus enough to use them all up if an ended exchange kept its own.
        for (int i = 0; i < 8; ++i) {
            const auto failed = tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
            QVERIFY(failed);
            QVERIFY2(!failed->has_value(), qPrintable(QString::number(i)));
        }
        failing->store(false);
        // The address is assigned directly instead of calling useCloud() again. That would bring a
        // new manager with no used connections, and the last posting would succeed whatever the
        // failed ones had left behind.
        db::rest::baseUrl = base;
        // After the "freeze" row the server may still be standing still. Posting before it has
        // thawed would measure the freeze instead of the connections.
        QVERIFY(tvtest::waitUntil([&] { return !thread.isFrozen(); }, 10s));
        // Time enough for an answer; a posting that finds no free connection
        // meets its time-out still.
        db::rest::requestTimeout = 3000;
        const auto answer = tvtest::await(db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh()), 10s);
        QVERIFY(answer);
        QVERIFY2(answer->has_value(), qPrintable(answer->error()));
    }

    // A new manager while a request runs on the old one: the request ends
    // well, and the old manager goes once the queue is idle.
    void aReplacedManagerOutlivesItsRequests()
    {
        useCloud(cloud());
        Reply slow{200, results({{"fred-12", 1, "Added"}})};
        slow.delay = 300ms;
        m_cloud.enqueue("POST", QStringLiteral("/v1/incoming/prescriptions"), slow);
        const auto items = threeScripts();
        auto running = db::currentDb->addIntegrationItem(raw(items), false, db::Cancel::fresh());
        // The manager may be replaced only once the cloud has seen the request; before that, the
        // posting might still go out on the new one. The 300 ms delay keeps it unanswered in the
        // meantime.
        QVERIFY(tvtest::waitUntil([&] { return m_cloud.requests().size() == 1; }));
        // A QPointer turns null by itself when the object is deleted, so it can watch the old
        // manager without keeping it alive.
        QPointer<QNetworkAccessManager> old = db::rest::networkAccessManager.get();
        db::rest::NetworkAccessManager::initialise(cloud());
        // Gives a deletion that was merely posted the chance to run, so the check after it shows
        // that the old manager is really being kept for its request.
        QCoreApplication::processEvents();
        QVERIFY(old);
        const auto answer = tvtest::await(std::move(running));
        QVERIFY(answer && answer->has_value());
        QVERIFY(tvtest::waitUntil([&] { return old.isNull(); }, 5s));
    }
};

// Supplies main() for this class. The class is declared in a .cpp file, so the code moc generates
// for it is included below, where the full declaration is known.
TV_TEST_MAIN(TestRestApiImpl)
#include "tst_restapiimpl.moc"
