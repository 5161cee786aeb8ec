// The Compound Direct script download against a fake tenant on loopback:
// catches queries the partner would misread, paging that repeats or stops
// early, records lost or leaked when a page fails, a poll or start-up that
// hangs on a silent tenant, a key sent to a host that is not the partner's or
// written to the log, and mapping slips between the partner's keys and ours.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/records/IntegrationItem.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using tvtest::FakeHttpServer;
using QueryItems = QList<std::pair<QString, QString>>;
// A loopback server plays the tenant: a test queues or fixes its replies, drives a CompoundDirect
// through getScripts(), start(), loadSettings() or tryActivate(), and compares the result with the
// requests, settings and log left behind. tenantAt() yields an integration that talks to that
// server, page() builds bodies, and takeIds() takes a result apart and deletes its records. A
// counter that outlives the integration tells whether records were left over. The settings are
// cleared before each test and the shared network manager is reset after it. Reply is made a
// metatype here so that data tables can hold it.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

namespace {

// Unusual enough that finding either of them in a log line cannot be chance; expectNoSecrets()
// relies on that.
const QString apiKey = QStringLiteral("K3y-7c1f");
const QString apiSecret = QStringLiteral("S3cr3t-90ab");
// Taken from the class, so the server answers just where the class asks. The path is spelled out
// once, in the url that startStoresAndTestsWhenEnabled() expects in the settings.
const QString path = QString::fromLatin1(CompoundDirect::scriptPath);

// The settings of the integration all sit in one group; "CompoundDirectEnabled" becomes
// "Integration/CompoundDirectEnabled".
QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// Counts the records it makes that still exist, so a test sees what a
// failed poll left behind.
class CountedCompoundDirect : public CompoundDirect
{
public:
    // Shared between this object, the handlers on the records and any test that keeps a copy, so
    // the count can still be lowered and read after the integration is deleted.
    std::shared_ptr<int> live = std::make_shared<int>(0);

protected:
    // The base class reads the page as usual and this override only counts what it made. The count
    // goes up per record here and down when a record is destroyed, whoever deletes it.
    QList<IntegrationItem *> readScripts(const QJsonObject &page) override
    {
        const auto items = CompoundDirect::readScripts(page);
        for (IntegrationItem *item : items) {
            ++*live;
            // The handler holds its own copy of the shared pointer and not this, since a record
            // may outlive the integration that made it.
            QObject::connect(item, &QObject::destroyed, [counter = live] { --*counter; });
        }
        return items;
    }
};

// A tenant set up through the dialog (while disabled, so nothing is tested
// yet) whose requests go to `origin`.
std::unique_ptr<CountedCompoundDirect> tenantAt(const QUrl &origin, std::chrono::milliseconds timeout = 20s,
                                                const QSslConfiguration &tls = QSslConfiguration::defaultConfiguration())
{
    // start() comes before setTransport(), which is harmless only because a new integration is
    // disabled. If it were enabled, start() would send its test request before the origin had been
    // set.
    auto integration = std::make_unique<CountedCompoundDirect>();
    integration->start(apiKey, apiSecret, QStringLiteral("tenant"));
    integration->setTransport({origin, timeout, tls});
    return integration;
}

// Builds a compact page with one script per id, numbered 1000 plus the id: page({1, 2}, "t1")
// holds the scripts 1001 and 1002 and the token "t1". An empty token is left out altogether, which
// is how the last page of a window looks.
QByteArray page(const QList<int> &ids, const QString &nextToken = QString())
{
    QJsonArray scripts;
    for (int id : ids)
        scripts.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("scriptNo"), 1000 + id}});
    QJsonObject object{{QStringLiteral("scripts"), scripts}};
    if (!nextToken.isEmpty())
        object.insert(QStringLiteral("nextToken"), nextToken);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The window starts at a fixed moment and ends now, so its query carries no endDate. The clock is
// read on each call, so two calls may differ; a test that needs the same window twice has to keep
// the first.
tip::GetScriptsArguments lastWeek()
{
    return {QDateTime(QDate(2024, 3, 1), QTime(8, 0), QTimeZone::UTC), QDateTime::currentDateTime()};
}

// The source ids of a complete result; the records are deleted.
QStringList takeIds(const IntegrationApi::ScriptsResult &result)
{
    QStringList ids;
    // Any other kind of result gives an empty list, so a comparison with expected ids fails
    // plainly.
    if (const auto *complete = std::get_if<tip::ScriptsCompleteResult>(&result)) {
        for (IntegrationItem *item : complete->prescriptions)
            ids << item->integrationSourceID();
        // The result holds bare pointers and does not delete them. Without this the live count
        // would never return to zero.
        qDeleteAll(complete->prescriptions);
    }
    return ids;
}

// Order and repetitions are kept, so a comparison also catches a parameter that is sent twice or
// in another place.
QStringList names(const QueryItems &items)
{
    QStringList out;
    for (const auto &item : items)
        out << item.first;
    return out;
}

// A failing QVERIFY2 returns from this helper only: the failure is recorded but the calling test
// carries on. It is therefore called as the last check.
void expectNoSecrets(const tvtest::LogCapture &log)
{
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(apiKey), qPrintable(line));
        QVERIFY2(!line.contains(apiSecret), qPrintable(line));
    }
}

} // namespace

// There are no members: each test makes its own server and integration. What the tests do share is
// the settings store and network::currentManager, and these are dealt with by init() and
// cleanup().
class TestCompoundDirect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Empties the whole store, not just the keys of this partner, so each test and each data row
    // starts like a first run.
    void init() { tv::settings::open()->clear(); }

    // Done here and not at the end of the one test that sets the manager, so that it also goes
    // when that test fails halfway.
    void cleanup() { network::currentManager.reset(); }

    // The query the partner pages on: its items in order, the window in UTC,
    // endDate only for a window that does not end today or is a part of a
    // window read in parts; and the headers.
    void queryCarriesTheWindow_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<bool>("part");
        QTest::addColumn<QueryItems>("query");
        // Seven milliseconds have to be written with leading zeros, as ".007".
        const QDateTime from(QDate(2024, 3, 1), QTime(8, 5, 9, 7), QTimeZone::UTC);
        const QString start = QStringLiteral("2024-03-01T08:05:09.007");
        const std::pair limit{QStringLiteral("limit"), QStringLiteral("20")};
        QTest::newRow("ends today") << from << QDateTime::currentDateTime() << false
                                    << QueryItems{{QStringLiteral("startDate"), start}, limit};
        // Read once and used both for the window and for the expected text; two readings could
        // differ by a millisecond.
        const QDateTime today = QDateTime::currentDateTimeUtc();
        // The same end as in the row above, but as a part of a larger window the end has to be
        // stated.
        QTest::newRow("a part that ends today")
            << from << today << true
            << QueryItems{{QStringLiteral("startDate"), start},
                          {QStringLiteral("endDate"), today.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
                          limit};
        QTest::newRow("ends another day")
            << from << QDateTime(QDate(2024, 3, 6), QTime(23, 59, 58, 999), QTimeZone::UTC) << false
            << QueryItems{{QStringLiteral("startDate"), start},
                                                  {QStringLiteral("endDate"), QStringLiteral("2024-03-06T23:59:58.999")},
                                                  limit};
        // Half past midnight on 1 March at +10:00 is 14:30 UTC on 29 February, 2024 being a leap
        // year, and 01:00 on the 6th is 15:00 on the 5th. Both the day and the hour must change.
        QTest::newRow("offset times go out in UTC")
            << QDateTime(QDate(2024, 3, 1), QTime(0, 30), QTimeZone::fromSecondsAheadOfUtc(10 * 3600))
            << QDateTime(QDate(2024, 3, 6), QTime(1, 0), QTimeZone::fromSecondsAheadOfUtc(10 * 3600)) << false
            << QueryItems{{QStringLiteral("startDate"), QStringLiteral("2024-02-29T14:30:00.000")},
                                                  {QStringLiteral("endDate"), QStringLiteral("2024-03-05T15:00:00.000")},
                                                  limit};
    }

    void queryCarriesTheWindow()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(bool, part);
        QFETCH(QueryItems, query);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // A standing reply answers however many requests come, so a surplus one would succeed
        // unnoticed; the count of requests below is what catches it.
        server.setStanding("GET", path, {.body = page({1})});
        const auto integration = tenantAt(server.baseUrl());

        const auto result = tvtest::await(integration->getScripts({from, to, part}));
        QVERIFY(result);
        QCOMPARE(takeIds(*result), QStringList{QStringLiteral("compDirect-1")});
        QCOMPARE(server.requests().size(), 1);
        const FakeHttpServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, path);
        // Compared as a list of pairs, so both the order and the absence of further parameters are
        // checked.
        QCOMPARE(request.query.queryItems(QUrl::FullyDecoded), query);
        QCOMPARE(request.header("accept"), QByteArray("application/json"));
        // Key and secret travel together in one bearer value, joined by a bar.
        QCOMPARE(request.header("Authorization"), (QStringLiteral("Bearer ") + apiKey + u'|' + apiSecret).toUtf8());
    }

    // Pages are read until one comes without a token; each token is sent
    // once, in place of the one before, exactly as the partner gave it.
    void pagesFollowTheTokens_data()
    {
        QTest::addColumn<QList<QByteArray>>("pages");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("found");
        QTest::newRow("one page") << QList<QByteArray>{page({1, 2, 3})} << QStringList{}
                                  << QStringList{"compDirect-1", "compDirect-2", "compDirect-3"}
                                  << QStringLiteral("Found 3 items in 1 requests");
        // Made of characters that mean something in a query: "+", "/", "=", "&", a blank, and a
        // "%41" that would turn into "A" if it were decoded once too often.
        const QString opaque = QStringLiteral("a+b/c=d&e %41");
        // The middle page holds no scripts but does carry a token: an empty page must not end the
        // reading, or script 3 would be lost.
        QTest::newRow("three pages") << QList<QByteArray>{page({1, 2}, "t1"), page({}, opaque), page({3})}
                                     << QStringList{"t1", opaque}
                                     << QStringList{"compDirect-1", "compDirect-2", "compDirect-3"}
                                     << QStringLiteral("Found 3 items in 3 requests");
        // null counts as no token, unlike a number, which makes the whole page fail in
        // aFailedPageLosesNothing().
        QTest::newRow("a null token ends the window") << QList<QByteArray>{page({1}, "t1"), R"({"scripts":[],"nextToken":null})"}
                                                      << QStringList{"t1"} << QStringList{"compDirect-1"}
                                                      << QStringLiteral("Found 1 items in 2 requests");
    }

    void pagesFollowTheTokens()
    {
        QFETCH(QList<QByteArray>, pages);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, ids);
        QFETCH(QString, found);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // Queued replies are handed out in order, so the first body answers the first request and
        // so on.
        for (const QByteArray &body : pages)
            server.enqueue("GET", path, {.body = body});
        const auto integration = tenantAt(server.baseUrl());
        // Begun after the set-up, so that the START line of the poll is the first one captured.
        tvtest::LogCapture log;

        // One window for the poll and the expected START line: a second
        // reading of the clock may fall in the next second.
        const tip::GetScriptsArguments window = lastWeek();
        const auto result = tvtest::await(integration->getScripts(window));
        QVERIFY(result);
        QCOMPARE(takeIds(*result), ids);
        // takeIds() has deleted what was handed over, so a count above zero would mean that a
        // record was made but never reached the result.
        QCOMPARE(*integration->live, 0);
        QCOMPARE(server.requests().size(), pages.size());
        for (qsizetype i = 0; i < server.requests().size(); ++i) {
            const FakeHttpServer::Request request = server.requests().at(i);
            const auto items = request.query.queryItems(QUrl::FullyDecoded);
            // The first request has no token to carry yet; the comparisons of tokens start with
            // the second.
            if (i == 0) {
                QCOMPARE(names(items), (QStringList{"startDate", "limit"}));
                continue;
            }
            QCOMPARE(names(items), (QStringList{"startDate", "limit", "nextToken"}));
            // Request i carries the token that came with page i - 1, so the second request sends
            // the first token of the list.
            QCOMPARE(items.last().second, tokens.at(i - 1));
            // A "+" on the wire would reach the partner as a blank.
            QVERIFY2(!request.target.contains('+'), request.target.constData());
        }
        const QStringList lines = log.messages(QStringLiteral("default"));
        // Compared with a list of one, so the summary must appear once for the window and not once
        // per page.
        QCOMPARE(lines.filter(QStringLiteral("Found ")), QStringList{found});
        QVERIFY(lines.filter(QStringLiteral("COMPLETE")).isEmpty());
        QCOMPARE(lines.first(), QStringLiteral("CompoundDirect::getScripts(%1, %2)    START")
                                    .arg(window.from.toString(), window.to.toString()));
        expectNoSecrets(log);
    }

    // A tenant that never stops handing out tokens: 1001 requests, the
    // warning, and a window to be read in parts (not a deactivation: the
    // tenant answers) that keeps none of what it gathered, since the window
    // holds more. A window whose last page is the 1001st is read whole.
    void tokensStopAtTheMaximum_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("a token on every page") << true;
        QTest::newRow("the 1001st page is the last") << false;
    }

    void tokensStopAtTheMaximum()
    {
        QFETCH(bool, endless);
        FakeHttpServer server;
        QVERIFY(server.listen());
        int served = 0;
        // Each page holds one script whose id is the number of the request, and a token not used
        // before. In the row that ends, the page numbered maxContinuations + 1 leaves the token
        // out; the counts below put that at 1001, the first request plus 1000 continuations.
        server.setHandler("GET", path, [&served, endless](const FakeHttpServer::Request &) {
            ++served;
            const bool last = !endless && served == CompoundDirect::maxContinuations + 1;
            return FakeHttpServer::Reply{.body = page({served}, last ? QString() : QStringLiteral("token-%1").arg(served))};
        });
        const auto integration = tenantAt(server.baseUrl());
        tvtest::LogCapture log;

        // Far more time than the other polls get, as 1001 requests are made one after the other.
        const auto result = tvtest::await(integration->getScripts(lastWeek()), 120s);
        QVERIFY(result);
        if (endless) {
            QVERIFY(std::holds_alternative<tip::SplitWindowResult>(*result));
            // All 1001 records were made before the limit was noticed, and all of them have to be
            // gone: the parts of the window will fetch them again.
            QCOMPARE(*integration->live, 0);
        } else {
            QCOMPARE(takeIds(*result).size(), 1001);
        }
        QCOMPARE(server.requests().size(), 1001);
        QSet<QString> sent;
        // The first request is skipped because it carries no token. A set of 1000 different values
        // shows that none was sent twice.
        for (const auto &request : server.requests().mid(1)) {
            const QStringList tokens = request.query.allQueryItemValues(QStringLiteral("nextToken"));
            QCOMPARE(tokens.size(), 1);
            sent.insert(tokens.first());
        }
        QCOMPARE(sent.size(), 1000);
        const QStringList lines = log.lines();
        QCOMPARE(lines.filter(QStringLiteral("default|warning|Request maximum exceeded, ending request")).size(),
                 endless ? 1 : 0);
        // The summary is logged in both rows, also where the records are dropped and only a split
        // is asked for.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Found ")),
                 QStringList{QStringLiteral("Found 1001 items in 1001 requests")});
    }

    // A failing second page, or one that is no page (no "scripts" array, a
    // token that is not text): the first page's records are deleted and the
    // integration asks to be switched off, so the window is polled again.
    void aFailedPageLosesNothing_data()
    {
        QTest::addColumn<FakeHttpServer::Reply>("second");
        QTest::addColumn<QString>("warning");
        // The body is valid JSON in both HTTP rows, so the warning has to come from the status.
        QTest::newRow("http 401") << FakeHttpServer::Reply{.status = 401, .body = "{}"}
                                  << QStringLiteral("Script Error: AuthenticationRequiredError");
        QTest::newRow("http 500") << FakeHttpServer::Reply{.status = 500, .body = "{}"}
                                  << QStringLiteral("Script Error: InternalServerError");
        const QString notAPage = QStringLiteral("Script Error: the page is not a JSON object with a \"scripts\" array");
        QTest::newRow("not json") << FakeHttpServer::Reply{.body = "<html>busy</html>"} << notAPage;
        QTest::newRow("an array") << FakeHttpServer::Reply{.body = "[{\"id\":9}]"} << notAPage;
        QTest::newRow("no scripts") << FakeHttpServer::Reply{.body = R"({"message":"rate limited"})"} << notAPage;
        QTest::newRow("scripts not an array") << FakeHttpServer::Reply{.body = R"({"scripts":"busy"})"} << notAPage;
        // A page with a good script but a token that cannot be used is refused as a whole. Taking
        // it for the last page would end the window early, and the scripts behind it would be
        // missed without notice.
        QTest::newRow("a token that is no text")
            << FakeHttpServer::Reply{.body = R"({"scripts":[{"id":3}],"nextToken":42})"} << notAPage;
        // Only the common start of the warning is expected here, not the wording of the network
        // error.
        QTest::newRow("stalled") << FakeHttpServer::Reply{.stall = true} << QStringLiteral("Script Error: ");
    }

    void aFailedPageLosesNothing()
    {
        QFETCH(FakeHttpServer::Reply, second);
        QFETCH(QString, warning);
        FakeHttpServer server;
        QVERIFY(server.listen());
        // The first page succeeds and leaves two records waiting, so that there is something to
        // lose when the second fails.
        server.enqueue("GET", path, {.body = page({1, 2}, QStringLiteral("t1"))});
        server.enqueue("GET", path, second);
        // Short, but long enough for the first page on a loaded machine.
        const auto integration = tenantAt(server.baseUrl(), second.stall ? 5s : 20s);
        tvtest::LogCapture log;

        const auto result = tvtest::await(integration->getScripts(lastWeek()));
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        // Neither of the two records of the first page may be left; nobody would receive them with
        // this result.
        QCOMPARE(*integration->live, 0);
        // The failing page is not asked for again within the same poll.
        QCOMPARE(server.requests().size(), 2);
        QVERIFY2(!log.lines().filter(QStringLiteral("default|warning|") + warning).isEmpty(),
                 qPrintable(log.lines().join(u'\n')));
        // The summary belongs to windows that were read to their end, so it must be missing here.
        QVERIFY(log.messages(QStringLiteral("default")).filter(QStringLiteral("Found ")).isEmpty());
        expectNoSecrets(log);
    }

    // A second page one byte over the page cap, or one that keeps trickling
    // in past the request's deadline (each piece in time for the transfer
    // time-out): the first page's records go and the integration asks to be
    // switched off, with an error naming the limit. A page right at the cap
    // is read.
    void aPageOverItsLimitsLosesNothing_data()
    {
        QTest::addColumn<FakeHttpServer::Reply>("second");
        QTest::addColumn<QString>("warning");
        // A valid page with its closing brace taken off and a string member left open for filling.
        const QByteArray padded = page({3}).chopped(1) + ",\"pad\":\"";
        // The 2 stands for the closing quote and brace, so sized(4096) is valid JSON of exactly
        // 4096 bytes.
        const auto sized = [&padded](qsizetype size) {
            return padded + QByteArray(size - padded.size() - 2, 'x') + "\"}";
        };
        QTest::newRow("at the cap") << FakeHttpServer::Reply{.body = sized(4096)} << QString();
        QTest::newRow("one byte over the cap") << FakeHttpServer::Reply{.body = sized(4097)}
                                               << QStringLiteral("Script Error: Reply larger than the cap of 4096 bytes");
        // Forty pieces and the closing brace, 100 ms apart, take about 4 s and so pass the
        // deadline of 1500 ms, while no single gap comes near the 20 s time-out. Blanks between
        // JSON tokens are allowed, so the page would be a good one if it were read to the end:
        // only the deadline can make it fail.
        FakeHttpServer::Reply trickled{.contentType = "application/json"};
        for (int i = 0; i < 40; ++i)
            trickled.pieces << QByteArray(i == 0 ? "{\"scripts\":[]" : " ");
        trickled.pieces << QByteArray("}");
        trickled.interval = 100ms;
        QTest::newRow("trickled past the deadline")
            << trickled << QStringLiteral("Script Error: No complete reply within the deadline of 1500 ms");
    }

    void aPageOverItsLimitsLosesNothing()
    {
        QFETCH(FakeHttpServer::Reply, second);
        QFETCH(QString, warning);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue("GET", path, {.body = page({1, 2}, QStringLiteral("t1"))});
        server.enqueue("GET", path, second);
        auto integration = std::make_unique<CountedCompoundDirect>();
        integration->start(apiKey, apiSecret, QStringLiteral("tenant"));
        // The 20 s bound the silence between two pieces and the deadline bounds the request as a
        // whole. The limits apply to both pages, but the first is small and comes at once.
        CompoundDirect::Transport transport{server.baseUrl(), 20s};
        transport.deadline = 1500ms;
        transport.maxPageBytes = 4096;
        integration->setTransport(transport);
        tvtest::LogCapture log;

        const auto result = tvtest::await(integration->getScripts(lastWeek()));
        QVERIFY(result);
        // An empty warning marks the row that must succeed. Its ids 1 and 2 come from the first
        // page and 3 from the padded one.
        if (warning.isEmpty()) {
            QCOMPARE(takeIds(*result), (QStringList{"compDirect-1", "compDirect-2", "compDirect-3"}));
            return;
        }
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        QCOMPARE(*integration->live, 0);
        QVERIFY2(!log.lines().filter(QStringLiteral("default|warning|") + warning).isEmpty(),
                 qPrintable(log.lines().join(u'\n')));
        QVERIFY(log.messages(QStringLiteral("default")).filter(QStringLiteral("Found ")).isEmpty());
    }

    // The integration deleted while a page is on its way (the handler goes
    // during a poll): the poll ends as failed, and the records of the pages
    // before are deleted, without touching the reply its network access
    // manager took with it.
    void anIntegrationDeletedMidPollEndsItQuietly()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.enqueue("GET", path, {.body = page({1, 2}, QStringLiteral("t1"))});
        server.enqueue("GET", path, {.stall = true});
        auto integration = tenantAt(server.baseUrl());
        // A copy of the shared counter, since the integration that holds it is deleted before the
        // count is read.
        const std::shared_ptr<int> live = integration->live;

        // The poll is under way before it is awaited: the wait below sees both of its requests at
        // the server.
        auto poll = integration->getScripts(lastWeek());
        // The second request goes out only once the first page has been read, so at this moment
        // two records exist and the second reply is outstanding.
        QVERIFY(tvtest::waitUntil([&] { return server.requests().size() == 2; }));
        integration.reset();
        const auto result = tvtest::await(std::move(poll));
        QVERIFY(result);
        // The plain failure, not a wish to be switched off: there is no integration left to switch
        // off.
        QVERIFY(std::holds_alternative<std::monostate>(*result));
        QCOMPARE(*live, 0);
    }

    // A tenant that hangs up, or nobody listening at all.
    void anUnreachableTenantDeactivates_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::newRow("hangs up") << true;
        QTest::newRow("refuses") << false;
    }

    void anUnreachableTenantDeactivates()
    {
        QFETCH(bool, listening);
        // Made for both rows because it supplies the port. In the row that refuses, it is deleted
        // again, which leaves a port on which nobody listens.
        auto hangUp = std::make_unique<tvtest::HangUpServer>();
        QUrl origin(QStringLiteral("http://127.0.0.1"));
        origin.setPort(hangUp->serverPort());
        if (!listening)
            hangUp.reset();
        const auto integration = tenantAt(origin);

        const auto result = tvtest::await(integration->getScripts(lastWeek()));
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        // Qt's HTTP layer sends a GET once more when the connection closes
        // before any answer; then the poll gives up.
        if (hangUp)
            QVERIFY(hangUp->connections >= 1);
    }

    // A tenant that sends the request elsewhere: the key does not follow,
    // and the poll fails rather than read someone else's answer.
    void aRedirectElsewhereCarriesNoKey()
    {
        FakeHttpServer tenant;
        FakeHttpServer elsewhere;
        QVERIFY(tenant.listen());
        QVERIFY(elsewhere.listen());
        // A good page waits at the other server, so following the redirect would give a complete
        // result with id 7 and not just another error.
        elsewhere.setStanding("GET", path, {.body = page({7})});
        const QByteArray target = elsewhere.baseUrl().toString().toUtf8() + path.toUtf8();
        tenant.setStanding("GET", path, {.status = 302, .body = "", .headers = {{"Location", target}}});
        const auto integration = tenantAt(tenant.baseUrl());

        const auto result = tvtest::await(integration->getScripts(lastWeek()));
        QVERIFY(result);
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        QCOMPARE(tenant.requests().size(), 1);
        // Empty means that not even a request without the key was sent there.
        QVERIFY(elsewhere.requests().isEmpty());
    }

    void anInvalidStartFailsWithoutARequest()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        const auto integration = tenantAt(server.baseUrl());
        // Started after the set-up, because the whole list of lines is compared below.
        tvtest::LogCapture log;
        const QDateTime to(QDate(2024, 3, 6), QTime(1, 0), QTimeZone::UTC);
        const auto result = tvtest::await(integration->getScripts({QDateTime(), to}));
        QVERIFY(result);
        // The window was at fault and not the tenant, so the result is the plain failure and the
        // integration is not to be switched off.
        QVERIFY(std::holds_alternative<std::monostate>(*result));
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{QStringLiteral("CompoundDirect::getScripts(, %1)    START").arg(to.toString()),
                              QStringLiteral("CompoundDirect::getScripts(, %1)    FAILED: Invalid fromDate").arg(to.toString())}));
    }

    // One script with every key the partner sends, field by field.
    void mapsEveryField()
    {
        // The values differ between patient, doctor and pharmacist wherever the same kind of field
        // occurs, so a value put into the wrong person's field shows up.
        const QJsonObject script = QJsonDocument::fromJson(R"({
            "id": 4711, "scriptNo": 880123, "quantity": 2.5, "dispensedDate": "2024-03-05T14:07:08.123Z",
            "drugDispensedName": "Progesterone 100mg troche", "isOwing": true, "isDeferred": false, "s8": true,
            "patient": {"firstName": "Ada", "surname": "Byron", "dateOfBirth": "1985-12-10", "sex": "F",
                        "homeAddress": "1 Main St", "homeSuburb": "Carlton", "homePostCode": "3053",
                        "homeState": "VIC", "email": "ada@example.org", "phoneNumber": "0390000000",
                        "mobileNumber": "0400000000", "medicareNo": "29501234561"},
            "prescribedDoctor": {"firstName": "Grace", "surname": "Hopper", "prescriberNo": "1234567",
                                 "address": "2 Clinic Rd", "suburb": "Fitzroy", "postCode": "3065",
                                 "mobileNumber": "0411111111", "email": "gh@example.org"},
            "dispensingPharmacist": {"firstName": "Alan", "surname": "Turing", "ahpra": "PHA0001234",
                                     "sex": "m", "dateOfBirth": "1970-06-23", "workEmail": "at@example.org",
                                     "homePhone": "0391111111", "workMobile": "0422222222",
                                     "workPhone": "0392222222"}
        })").object();
        // The caller owns the record, hence the unique_ptr.
        const std::unique_ptr<IntegrationItem> item(CompoundDirect::toIntegrationItem(script));
        QCOMPARE(item->integrationSourceID(), QStringLiteral("compDirect-4711"));
        QCOMPARE(item->patientFirstName(), QStringLiteral("Ada"));
        QCOMPARE(item->patientLastName(), QStringLiteral("Byron"));
        QCOMPARE(item->patientDateOfBirth(), QDate(1985, 12, 10));
        // The patient's "F" is spelled out, whereas the pharmacist's "m" further down is passed on
        // as it came.
        QCOMPARE(item->patientSex(), QStringLiteral("Female"));
        QCOMPARE(item->patientAddress(), QStringLiteral("1 Main St"));
        QCOMPARE(item->patientCity(), QStringLiteral("Carlton"));
        QCOMPARE(item->patientPostCode(), QStringLiteral("3053"));
        QCOMPARE(item->patientState(), QStringLiteral("VIC"));
        QCOMPARE(item->patientEmail(), QStringLiteral("ada@example.org"));
        QCOMPARE(item->patientPhoneNumber(), QStringLiteral("0390000000"));
        QCOMPARE(item->patientMobileNumber(), QStringLiteral("0400000000"));
        // Of the eleven digits "29501234561" the first ten are the number and the last is the card
        // position.
        QCOMPARE(item->patientMedicareNumber(), QStringLiteral("2950123456"));
        QCOMPARE(item->patientMedicareCardPosition(), QStringLiteral("1"));
        QCOMPARE(item->doctorFirstName(), QStringLiteral("Grace"));
        QCOMPARE(item->doctorLastName(), QStringLiteral("Hopper"));
        // The script has no key for the doctor's sex, nor for the registration, clinic or state
        // checked below; these stay empty and are not filled from the patient.
        QCOMPARE(item->doctorSex(), QString());
        QCOMPARE(item->doctorPrescriberNumber(), QStringLiteral("1234567"));
        QCOMPARE(item->doctorAhpra(), QString());
        QCOMPARE(item->doctorClinicName(), QString());
        QCOMPARE(item->doctorAddress(), QStringLiteral("2 Clinic Rd"));
        QCOMPARE(item->doctorCity(), QStringLiteral("Fitzroy"));
        QCOMPARE(item->doctorState(), QString());
        QCOMPARE(item->doctorPostCode(), QStringLiteral("3065"));
        // The doctor's mobile number ends up as the work phone, as the record is read here through
        // no other phone field of the doctor.
        QCOMPARE(item->doctorWorkPhone(), QStringLiteral("0411111111"));
        QCOMPARE(item->doctorEmail(), QStringLiteral("gh@example.org"));
        QCOMPARE(item->pharmacistFirstName(), QStringLiteral("Alan"));
        QCOMPARE(item->pharmacistLastName(), QStringLiteral("Turing"));
        QCOMPARE(item->pharmacistAhpra(), QStringLiteral("PHA0001234"));
        QCOMPARE(item->pharmacistSex(), QStringLiteral("m"));
        QCOMPARE(item->pharmacistDateOfBirth(), QDate(1970, 6, 23));
        // The pharmacist's work address, work mobile and work phone fill the plain fields; the
        // home phone has a field of its own.
        QCOMPARE(item->pharmacistEmail(), QStringLiteral("at@example.org"));
        QCOMPARE(item->pharmacistHomePhoneNumber(), QStringLiteral("0391111111"));
        QCOMPARE(item->pharmacistMobileNumber(), QStringLiteral("0422222222"));
        QCOMPARE(item->pharmacistWorkPhoneNumber(), QStringLiteral("0392222222"));
        // Nothing in the script gives a role, so this value is set by the mapping itself.
        QCOMPARE(item->pharmacistRole(), 2);
        // The moment the tenant gave in UTC, on the pharmacy's clock: the
        // register writes the record's own digits.
        QCOMPARE(item->dispensedDate(), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 8, 123), QTimeZone::UTC));
        // QDateTime compares moments, so the line above would pass for a UTC value too; the time
        // spec has to be checked separately.
        QCOMPARE(item->dispensedDate().timeSpec(), Qt::LocalTime);
        // One name from the script fills both the name to match and the product name.
        QCOMPARE(item->matchName(), QStringLiteral("Progesterone 100mg troche"));
        QCOMPARE(item->productName(), QStringLiteral("Progesterone 100mg troche"));
        QCOMPARE(item->drugTPP(), QString());
        QCOMPARE(item->quantity(), 2.5);
        QCOMPARE(item->scriptNumber(), QStringLiteral("880123"));
        QVERIFY(item->isOwing());
        QVERIFY(!item->isDeferred());
        QVERIFY(!item->isDeleted());
        QVERIFY(item->isS8());
    }

    // The conversions with edges: sex is exact, the Medicare number splits
    // off its card position, ids and numbers must be integral.
    void convertsValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("sex M") << QByteArray(R"({"patient":{"sex":"M"}})") << "patientSex" << QVariant("Male");
        // Only the capital letter is recognised; the small one gives an empty text and no guess.
        QTest::newRow("sex m") << QByteArray(R"({"patient":{"sex":"m"}})") << "patientSex" << QVariant("");
        QTest::newRow("sex missing") << QByteArray("{}") << "patientSex" << QVariant("");
        // The position is the last digit whatever the length, and the number is cut to ten. With
        // eleven digits the two are therefore apart; with ten or fewer the last digit appears in
        // both, as "1234567890|0" and "123|3" below show.
        QTest::newRow("medicare 11") << QByteArray(R"({"patient":{"medicareNo":"12345678901"}})") << "medicare"
                                     << QVariant("1234567890|1");
        QTest::newRow("medicare 10") << QByteArray(R"({"patient":{"medicareNo":"1234567890"}})") << "medicare"
                                     << QVariant("1234567890|0");
        QTest::newRow("medicare 3") << QByteArray(R"({"patient":{"medicareNo":"123"}})") << "medicare"
                                    << QVariant("123|3");
        QTest::newRow("medicare missing") << QByteArray("{}") << "medicare" << QVariant("|");
        QTest::newRow("id integral") << QByteArray(R"({"id":42})") << "id" << QVariant("compDirect-42");
        QTest::newRow("id as text") << QByteArray(R"({"id":"42"})") << "id" << QVariant("compDirect-0");
        // 4.5 is not rounded to 4: anything but an integral number gives 0.
        QTest::newRow("id fractional") << QByteArray(R"({"id":4.5})") << "id" << QVariant("compDirect-0");
        QTest::newRow("flags missing") << QByteArray("{}") << "flags" << QVariant("0000");
        // Only a JSON true sets a flag; text and the number 1 do not.
        QTest::newRow("flags as text") << QByteArray(R"({"isOwing":"true","isDeferred":1,"s8":"yes"})") << "flags"
                                       << QVariant("0000");
        // The digits stand for owing, deferred, deleted and S8 in that order. The third stays 0
        // because no key of the script marks a record as deleted.
        QTest::newRow("flags set") << QByteArray(R"({"isOwing":true,"isDeferred":true,"s8":true})") << "flags"
                                   << QVariant("1101");
        // The first digit tells whether the dispensed date is valid and the second the date of
        // birth. A date written with the day first is not read as ISO and must come out invalid,
        // not wrong.
        QTest::newRow("bad dates") << QByteArray(R"({"dispensedDate":"yesterday","patient":{"dateOfBirth":"10/12/1985"}})")
                                   << "dates" << QVariant("00");
        QTest::newRow("quantity as text") << QByteArray(R"({"quantity":"3"})") << "quantity" << QVariant(0.0);
    }

    void convertsValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const std::unique_ptr<IntegrationItem> item(
            CompoundDirect::toIntegrationItem(QJsonDocument::fromJson(json).object()));
        // Each row names one field, and the branches turn that field into a single value. Numbers,
        // flags and pairs are joined into one text so that a row needs just one expected value.
        QVariant actual;
        if (field == u"patientSex")
            actual = item->patientSex();
        else if (field == u"medicare")
            actual = item->patientMedicareNumber() + u'|' + item->patientMedicareCardPosition();
        else if (field == u"id")
            actual = item->integrationSourceID();
        else if (field == u"flags")
            actual = QStringLiteral("%1%2%3%4").arg(int(item->isOwing())).arg(int(item->isDeferred()))
                         .arg(int(item->isDeleted())).arg(int(item->isS8()));
        else if (field == u"dates")
            actual = QStringLiteral("%1%2").arg(int(item->dispensedDate().isValid())).arg(int(item->patientDateOfBirth().isValid()));
        else if (field == u"quantity")
            actual = item->quantity();
        // Both sides are compared as text, so a quantity of 0.0 is "0" on either side and a null
        // string equals an empty one.
        QCOMPARE(actual.toString(), expected.toString());
    }

    // A first start writes the three texts back (the bearer value
    // enciphered); the prescriptions switch is read, never written.
    void settingsDefaultAndWriteBack()
    {
        auto settings = tv::settings::open();
        CompoundDirect integration;
        integration.loadSettings();
        QVERIFY(!integration.isEnabled());
        QVERIFY(!integration.isActive());
        QVERIFY(integration.isPrescriptionsEnabled());
        QVERIFY(!integration.isInvoicesEnabled());
        settings->sync();
        // These three are expected in the store after a mere load, although nobody has entered
        // anything yet.
        for (const char *name : {"CompoundDirectApiBearerToken", "CompoundDirectApiUrlString", "CompoundDirectDomainName"})
            QVERIFY2(settings->contains(key(name)), name);
        QCOMPARE(decryptString(settings->value(key("CompoundDirectApiBearerToken")).toString()), QString());
        // Loading must not write the switches; otherwise their defaults would be frozen in the
        // store on the first run.
        QVERIFY(!settings->contains(key("CompoundDirectPrescriptionsEnabled")));
        QVERIFY(!settings->contains(key("CompoundDirectEnabled")));

        QSignalSpy enabled(&integration, &IntegrationApi::enabledChanged);
        // Setting the value it already has neither signals nor stores anything.
        integration.setEnabled(false);
        QCOMPARE(enabled.count(), 0);
        QVERIFY(!settings->contains(key("CompoundDirectEnabled")));
    }

    // The dialog's start: stored (the key enciphered) and not tested while
    // disabled; tested at once while enabled.
    void startStoresAndTestsWhenEnabled()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, {.body = R"({"scripts":[]})"});
        auto settings = tv::settings::open();
        CompoundDirect integration;
        // Set before anything is enabled, so that the test request further down goes to the local
        // server.
        integration.setTransport({server.baseUrl()});
        tvtest::LogCapture log;

        integration.start(apiKey, apiSecret, QStringLiteral("my-pharmacy"));
        QVERIFY(!integration.isActive());
        // start() stores the values but must not contact the tenant while the integration is
        // disabled.
        QVERIFY(server.requests().isEmpty());
        const QString stored = settings->value(key("CompoundDirectApiBearerToken")).toString();
        // Looking for the plain texts shows that they are hidden, and deciphering below shows that
        // they are still complete.
        QVERIFY(!stored.contains(apiKey));
        QVERIFY(!stored.contains(apiSecret));
        QCOMPARE(decryptString(stored), QStringLiteral("Bearer ") + apiKey + u'|' + apiSecret);
        QCOMPARE(settings->value(key("CompoundDirectDomainName")).toString(), QStringLiteral("my-pharmacy"));
        // The stored url names the partner's host and not the local server: the transport
        // redirects requests without touching the settings.
        QCOMPARE(settings->value(key("CompoundDirectApiUrlString")).toString(),
                 QStringLiteral("https://my-pharmacy.%1/api/2020-07/tolvane/script").arg(QLatin1String(CompoundDirect::apiHost)));

        // Enabling sends nothing by itself; the single request counted below is the one made by
        // start().
        integration.setEnabled(true);
        integration.start(apiKey, apiSecret, QStringLiteral("my-pharmacy"));
        QVERIFY(integration.isActive());
        QCOMPARE(server.requests().size(), 1);
        // The connection test asks with a start date only, without the limit that a poll adds.
        QCOMPARE(names(server.requests().first().query.queryItems()), QStringList{QStringLiteral("startDate")});
        QCOMPARE(server.requests().first().path, path);
        expectNoSecrets(log);
    }

    void connectionTest_data()
    {
        QTest::addColumn<FakeHttpServer::Reply>("reply");
        QTest::addColumn<bool>("reached");
        QTest::newRow("scripts") << FakeHttpServer::Reply{.body = R"({"scripts":[]})"} << true;
        QTest::newRow("no scripts") << FakeHttpServer::Reply{.body = R"({"message":"hi"})"} << false;
        QTest::newRow("not json") << FakeHttpServer::Reply{.body = "scripts"} << false;
        // The body would pass, so the status alone has to make the test fail.
        QTest::newRow("http 401") << FakeHttpServer::Reply{.status = 401, .body = R"({"scripts":[]})"} << false;
        QTest::newRow("stalled") << FakeHttpServer::Reply{.stall = true} << false;
    }

    void connectionTest()
    {
        QFETCH(FakeHttpServer::Reply, reply);
        QFETCH(bool, reached);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, reply);
        // The stalled row always runs to its time-out, so that is kept short; the others end as
        // soon as the answer is in.
        const auto integration = tenantAt(server.baseUrl(), reply.stall ? 1500ms : 20s);
        // tryActivate() returns only when the test is decided, so its result and isActive() can be
        // compared at once and must agree.
        QCOMPARE(integration->tryActivate(), reached);
        QCOMPARE(integration->isActive(), reached);
        QCOMPARE(server.requests().size(), 1);
    }

    // A value stored plain by an earlier version still works and is
    // enciphered in place.
    void aPlainBearerValueIsEnciphered()
    {
        auto settings = tv::settings::open();
        // Written directly into the store, since start() would encipher it.
        settings->setValue(key("CompoundDirectApiBearerToken"), QStringLiteral("Bearer ") + apiKey + u'|' + apiSecret);
        CompoundDirect integration;
        integration.loadSettings();
        QCOMPARE(integration.getApiKey(), apiKey);
        QCOMPARE(integration.getApiSecret(), apiSecret);
        const QString stored = settings->value(key("CompoundDirectApiBearerToken")).toString();
        // Loading alone has to replace the stored value, without a start() from the dialog.
        QVERIFY(!stored.contains(apiSecret));
        QCOMPARE(decryptString(stored), QStringLiteral("Bearer ") + apiKey + u'|' + apiSecret);

        // A second object now reads the enciphered form, which shows that both forms load and that
        // the value was not spoilt when it was replaced.
        CompoundDirect again;
        again.loadSettings();
        QCOMPARE(again.getApiSecret(), apiSecret);
    }

    void keyAndSecretRoundTrip_data()
    {
        QTest::addColumn<QString>("apiKey");
        QTest::addColumn<QString>("apiSecret");
        QTest::newRow("plain") << "key" << "secret";
        // The stored value is "Bearer key|se|cr|et" and is split at the first bar, so the rest
        // belongs to the secret.
        QTest::newRow("bar in the secret") << "key" << "se|cr|et";
        QTest::newRow("empty key") << "" << "secret";
        QTest::newRow("empty secret") << "key" << "";
        // "Bearer " may be taken off at the front only, not wherever it occurs.
        QTest::newRow("Bearer inside the key") << "myBearer key" << "s";
    }

    void keyAndSecretRoundTrip()
    {
        // These locals hide the constants of the same names in this test.
        QFETCH(QString, apiKey);
        QFETCH(QString, apiSecret);
        {
            // Checked first in the object that was given the values, which then goes out of scope;
            // the object after it can know them only from the store.
            CompoundDirect integration;
            integration.start(apiKey, apiSecret, QStringLiteral("tenant"));
            QCOMPARE(integration.getApiKey(), apiKey);
            QCOMPARE(integration.getApiSecret(), apiSecret);
        }
        CompoundDirect loaded;
        loaded.loadSettings();
        QCOMPARE(loaded.getApiKey(), apiKey);
        QCOMPARE(loaded.getApiSecret(), apiSecret);
        QCOMPARE(loaded.getDomainName(), QStringLiteral("tenant"));
    }

    // Only one DNS label under the partner's host: anything that could
    // change the host the key goes to is refused and nothing leaves.
    void theDomainIsOneLabel_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "tenant" << true;
        QTest::newRow("hyphen") << "my-pharmacy-2" << true;
        QTest::newRow("one letter") << "a" << true;
        // A DNS label may have 63 characters at most; the row with 64 is one too many.
        QTest::newRow("63") << QString(63, u'a') << true;
        // With the partner's host appended after the "#", the url would name evil.example as its
        // host and the rest would be a mere fragment.
        QTest::newRow("fragment") << "evil.example#" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("dot") << "evil.example" << false;
        QTest::newRow("user info") << "x@evil" << false;
        QTest::newRow("port") << "tenant:8443" << false;
        QTest::newRow("query") << "tenant?" << false;
        QTest::newRow("blank") << "ten ant" << false;
        QTest::newRow("leading hyphen") << "-tenant" << false;
        QTest::newRow("trailing hyphen") << "tenant-" << false;
        QTest::newRow("64") << QString(64, u'a') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("non-ascii") << QStringLiteral("apoth\u00e9ke") << false;
        // In a regular expression "$" also matches before a final line break, so a pattern that
        // ends with it would let this one pass.
        QTest::newRow("final line break") << "ab\n" << false;
        QTest::newRow("leading line break") << "\nab" << false;
        QTest::newRow("inner line break") << "a\nb" << false;
    }

    void theDomainIsOneLabel()
    {
        QFETCH(QString, domain);
        QFETCH(bool, accepted);
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, {.body = R"({"scripts":[]})"});
        auto settings = tv::settings::open();
        CompoundDirect integration;
        integration.setTransport({server.baseUrl()});
        // Enabled, so that an accepted domain is tested at once and a request at the server shows
        // whether the key was sent.
        integration.setEnabled(true);
        QSignalSpy error(&integration, &CompoundDirect::errorChanged);

        integration.start(apiKey, apiSecret, domain);
        QCOMPARE(integration.isActive(), accepted);
        QCOMPARE(server.requests().size(), accepted ? 1 : 0);
        // A refused domain leaves none of the three settings behind, so a later start-up finds no
        // half-stored tenant.
        QCOMPARE(settings->contains(key("CompoundDirectApiBearerToken")), accepted);
        QCOMPARE(settings->contains(key("CompoundDirectDomainName")), accepted);
        QCOMPARE(settings->contains(key("CompoundDirectApiUrlString")), accepted);
        QCOMPARE(integration.error().isEmpty(), accepted);
        // One signal when the error appears and none when there never was one. Clearing it below
        // gives the second.
        QCOMPARE(error.count(), accepted ? 0 : 1);
        if (accepted)
            return;
        // Mended, the error goes.
        integration.start(apiKey, apiSecret, QStringLiteral("tenant"));
        QVERIFY(integration.error().isEmpty());
        QCOMPARE(error.count(), 2);
    }

    // A domain stored before it was checked: no request carries the key.
    void aStoredForeignDomainSendsNothing()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, {.body = R"({"scripts":[]})"});
        auto settings = tv::settings::open();
        // The values go straight into the store because start() would refuse this domain.
        settings->setValue(key("CompoundDirectEnabled"), true);
        settings->setValue(key("CompoundDirectDomainName"), QStringLiteral("evil.example#"));
        // Points at the local server, so a request sent to the stored url would be seen there.
        settings->setValue(key("CompoundDirectApiUrlString"), server.baseUrl().toString() + path);
        settings->setValue(key("CompoundDirectApiBearerToken"), encryptString(QStringLiteral("Bearer k|s")));
        CountedCompoundDirect integration;
        // The integration is enabled, so loading would normally run the connection test; the
        // domain has to be checked before that.
        integration.loadSettings();
        QVERIFY(!integration.isActive());
        const auto result = tvtest::await(integration.getScripts(lastWeek()));
        QVERIFY(result);
        // The poll checks the domain as well and asks for the integration to be switched off,
        // without sending anything.
        QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
        QVERIFY(server.requests().isEmpty());
    }

    // A tenant that never answers while start-up loads the settings: the
    // test gives up after the time-out and the main thread keeps running.
    void aSilentTenantDoesNotStopStartUp()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, {.stall = true});
        {
            CompoundDirect setUp;
            // Started while disabled and enabled only afterwards, so the set-up itself sends no
            // request but leaves an enabled tenant in the store.
            setUp.start(apiKey, apiSecret, QStringLiteral("tenant"));
            setUp.setEnabled(true);
        }
        CompoundDirect integration;
        // A short time-out, since the test waits for all of it.
        integration.setTransport({server.baseUrl(), 2s});
        int beats = 0;
        QTimer heartbeat;
        // At 20 ms the timer could fire about a hundred times during the 2 s. It fires only while
        // events are processed, so a single beat shows that loadSettings() keeps the event loop
        // going while it waits.
        heartbeat.setInterval(20);
        connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
        heartbeat.start();

        integration.loadSettings();
        QVERIFY(integration.isEnabled());
        // Enabled stays as it was stored; only the active state reflects the failed test.
        QVERIFY(!integration.isActive());
        QCOMPARE(server.requests().size(), 1);
        QVERIFY(beats > 0);
    }

    // Answered on the bus after a failed test: enabled but not active.
    void answersFalseAfterAFailedTest()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setStanding("GET", path, {.status = 401});
        // The terminal talks to the integration through this shared manager, so it has to exist
        // before the terminal starts. cleanup() deletes it.
        network::currentManager = std::make_unique<network::Manager>();
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        const auto integration = tenantAt(server.baseUrl());
        integration->setEnabled(true);
        // The 401 leaves the integration enabled but not active, the one state in which the two
        // answers would differ.
        QVERIFY(!integration->tryActivate());
        terminal.say(network::DataType::CompoundDirectIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::CompoundDirectEnabled));
        // A list of one: the question is answered once, with the text "false".
        QCOMPARE(terminal.messages(network::DataType::CompoundDirectEnabled), QStringList{QStringLiteral("false")});
    }

    // Over TLS the tenant is reached only through a certificate the
    // request's configuration trusts; checks are never switched off.
    void httpsNeedsATrustedCertificate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << true;
        QTest::newRow("untrusted") << false;
    }

    void httpsNeedsATrustedCertificate()
    {
        QFETCH(bool, trusted);
        // The authority is created for this test, so the default configuration does not know it.
        // The server shows a certificate from it in both rows, and only what the client is told
        // differs.
        tvtest::TestCertificateAuthority ca;
        QVERIFY2(ca.create(), qPrintable(ca.error()));
        FakeHttpServer server;
        QVERIFY(server.listen(ca.serverConfiguration()));
        server.setStanding("GET", path, {.body = page({5, 6})});
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (trusted)
            tls.addCaCertificate(ca.caCertificate());
        const auto integration = tenantAt(server.baseUrl(), 20s, tls);
        tvtest::LogCapture log;

        const auto result = tvtest::await(integration->getScripts(lastWeek()));
        QVERIFY(result);
        if (trusted) {
            QCOMPARE(takeIds(*result), (QStringList{"compDirect-5", "compDirect-6"}));
            QCOMPARE(server.requests().size(), 1);
        } else {
            QVERIFY(std::holds_alternative<tip::DeactivateResult>(*result));
            // The handshake fails before any HTTP is sent, so the header with the key never
            // leaves.
            QVERIFY(server.requests().isEmpty());
            QVERIFY(!log.lines().filter(QStringLiteral("default|warning|Script Error: SslHandshakeFailedError")).isEmpty());
        }
        // In one row takeIds() has deleted the two records; in the other none was ever made.
        QCOMPARE(*integration->live, 0);
    }
};

// The generated moc code has to follow the class in this same source file, as there is no header
// that declares it.
TV_TEST_MAIN(TestCompoundDirect)
#include "tst_compounddirect.moc"
