// The cloud analytics link against the fake service: the "PyxoraCloud"
// settings (the password never left in the clear), the upload check one
// interval after initialise and once per expiry, the wanted uploads turned
// into requestUpload, the one re-login and repeat after a 401 or 403 (and
// none after anything else), the upload's query and whole body, the order of
// the queue, and an upload token that never reaches a log line.
#include "tests/support/Await.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/ApiUpload.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaMethod>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <limits>

using namespace std::chrono_literals;
using namespace PyxoraCloud;
using Reply = tvtest::FakeHttpServer::Reply;
using Cloud = tvtest::FakePyxoraCloud;

namespace {

// One constant serves three purposes: the account of the fake service, the settings the agent logs
// in with, and the text searched for in the settings file and the log.
const QString password = QStringLiteral("pa55-w0rd");

// The arguments of one requestUpload signal, in the signal's order. init() connects a lambda that
// appends one for each emission, so m_uploads also shows the order in which they came.
struct Upload {
    QDateTime from;
    QDateTime to;
    QString endpoint;
    bool initial;
    QString token;
};

// Keeps repeats and order, so a whole exchange, such as query, login and query again, can be
// compared with one list.
QStringList paths(const QList<tvtest::FakeHttpServer::Request> &requests)
{
    QStringList result;
    for (const auto &request : requests)
        result << request.path;
    return result;
}

// Holds the queue with a job of its own until released.
struct Blocker {
    // The job returns without reporting that it is done, and the queue waits for
    // requestCompleted() before it starts the next one. Whatever is queued meanwhile stays in
    // line. There is no destructor that releases it, so a test that makes a Blocker has to call
    // release() once.
    Blocker() { Dispatcher::instance()->enqueue([] {}); }
    void release() { Dispatcher::instance()->requestCompleted(); }
};

} // namespace

class TestPyxoraLink : public QObject
{
    Q_OBJECT

    Cloud m_cloud;
    // Made anew by init() for every test and destroyed first in cleanup(). The login state it sets
    // up, sharedGeneral, lives outside it and has to be dropped separately.
    std::unique_ptr<IntegrationManager> m_link;
    QList<Upload> m_uploads;

    static void write(const QString &key, const QVariant &value) { tv::settings::open()->setValue(key, value); }
    static QVariant read(const QString &key) { return tv::settings::open()->value(key); }

    // The settings a pharmacy has after the settings page: the password in
    // the clear, as the page writes it.
    void configure(qint64 uploadCheckInterval = 3600000)
    {
        write(QStringLiteral("PyxoraCloud/baseAddress"), m_cloud.address());
        write(QStringLiteral("PyxoraCloud/key"), QStringLiteral("LOC-1"));
        write(QStringLiteral("PyxoraCloud/user"), QStringLiteral("robin"));
        write(QStringLiteral("PyxoraCloud/psswd"), password);
        // Tells setParameters() that the password above is still readable. It then enciphers the
        // password in the store and turns this flag to true.
        write(QStringLiteral("PyxoraCloud/encrypted"), false);
        // Room for a file of megabytes sent twice (a 401, a log-in, the
        // repeat) by a sanitized build on a loaded machine; the tests of
        // the time-out set their own.
        write(QStringLiteral("PyxoraCloud/timeout"), 60000);
        // The default of 3600000 ms is one hour, so the repeating check does not fire by itself
        // during a test. A test that wants the timer to run sets a short interval of its own.
        write(QStringLiteral("PyxoraCloud/uploadCheckInterval"), uploadCheckInterval);
    }

    // The order matters: setParameters() reads what configure() wrote, initialise() makes a new
    // login state from it, and authorise() logs in on that state. Afterwards the session holds the
    // fake's first token, the "token-1" that later checks name.
    bool logIn()
    {
        configure();
        m_link->setParameters();
        m_link->initialise();
        QSignalSpy ok(m_link.get(), &IntegrationManager::authorisationCompletedOK);
        m_link->authorise();
        // The signal can arrive while the login still occupies the queue, so the idle state is
        // awaited as well. Tests that clear or count requests next then start from a quiet
        // service.
        return ok.wait(20000) && tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); });
    }

    // Counts are kept where flags would do for a plain yes or no, so a result reported twice shows
    // up as 2. A status of -1 stands for an upload that ended without a worker.
    struct Outcome {
        int ok = 0;
        int failed = 0;
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString text;
        QList<PYXC_LastEtlQueue_inner> entries;
    };

    // The lambdas hold a reference to the outcome and live as long as the upload object. The
    // Outcome must therefore be declared before the ApiUpload, so that it is destroyed after it;
    // the tests here keep to that order.
    static void watch(ApiUpload &upload, Outcome &outcome)
    {
        QObject::connect(&upload, &ApiUpload::postGetLatestUploadSignalOK, &upload,
                         [&outcome](const QList<PYXC_LastEtlQueue_inner> &entries) {
                             ++outcome.ok;
                             outcome.entries = entries;
                         });
        QObject::connect(&upload, &ApiUpload::uploadCompletedOK, &upload, [&outcome](PYXC_HttpRequestWorker *worker) {
            ++outcome.ok;
            outcome.status = worker->getHttpResponseCode();
        });
        // An upload whose file is gone ends without a request, so without a worker.
        const auto failed = [&outcome](PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error, const QString &text) {
            ++outcome.failed;
            // The worker pointer is null when no request was made, so it is tested before it is
            // asked for its status.
            outcome.status = worker ? worker->getHttpResponseCode() : -1;
            outcome.error = error;
            outcome.text = text;
        };
        QObject::connect(&upload, &ApiUpload::postGetLatestUploadSignalEFull, &upload, failed);
        QObject::connect(&upload, &ApiUpload::uploadCompletedE, &upload, failed);
    }

    // Waits for the first result and then for an idle queue, so that a repeat or a login still in
    // line would be in the recorded requests before they are compared. The 90 seconds lie above
    // the 60-second time-out that configure() sets.
    static bool settled(const Outcome &outcome)
    {
        // Past the requests' own time-out, so that a request that takes too
        // long fails as the agent sees it, not as the test gave up on it.
        return tvtest::waitUntil([&outcome] { return outcome.ok + outcome.failed > 0; }, std::chrono::seconds(90))
               && tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cloud.listen());
        // These are the same name, password and location key that configure() writes; if one side
        // changes without the other, every logIn() is refused.
        m_cloud.setAccount(QStringLiteral("robin"), password, QStringLiteral("LOC-1"));
    }

    // Runs before each test and each data row. The settings are emptied before the link is made,
    // so nothing of an earlier test can reach it, and the reset fake counts its tokens from
    // "token-1" again.
    void init()
    {
        tv::settings::open()->clear();
        m_cloud.reset();
        m_uploads.clear();
        m_link = std::make_unique<IntegrationManager>();
        connect(m_link.get(), &IntegrationManager::requestUpload, this,
                [this](const QDateTime &from, const QDateTime &to, const QString &endpoint, bool initial, const QString &token) {
                    m_uploads << Upload{from, to, endpoint, initial, token};
                });
    }

    // The link goes first because its timer could otherwise queue another check while the test
    // waits for the queue to run empty. The login state is retired after that, when no job needs
    // it any more. It is null in tests that never called initialise(), hence the condition.
    void cleanup()
    {
        m_link.reset();
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        if (sharedGeneral)
            sharedGeneral->retire();
        sharedGeneral.reset();
    }

    void settingsAndTheirDefaults()
    {
        m_link->setParameters();
        QCOMPARE(baseAddress, IntegrationManager::defaultBaseAddress);
        QVERIFY(baseAddress.startsWith(QStringLiteral("https://")));
        QCOMPARE(requestTimeout, quint64(3600000));
        QCOMPARE(m_link->getUploadCheckInterval(), qint64(3600000));
        QVERIFY(m_link->getKey().isEmpty());
        QVERIFY(m_link->getUser().isEmpty());
        // Even an empty password is written enciphered.
        QCOMPARE(read(QStringLiteral("PyxoraCloud/encrypted")).toBool(), true);
        // encryptString() gives the same result for the same text, which is what lets the tests
        // compare the stored value with a fresh encryption.
        QCOMPARE(read(QStringLiteral("PyxoraCloud/psswd")).toString(), encryptString(QString()));

        // An address that is stored but empty falls back to the default, exactly like one that was
        // never stored.
        write(QStringLiteral("PyxoraCloud/baseAddress"), QString());
        // The count is stored as text here and is still read as a number.
        write(QStringLiteral("PyxoraCloud/timeout"), QStringLiteral("90000"));
        write(QStringLiteral("PyxoraCloud/uploadCheckInterval"), 120000);
        m_link->setParameters();
        QCOMPARE(baseAddress, IntegrationManager::defaultBaseAddress);
        QCOMPARE(requestTimeout, quint64(90000));
        QCOMPARE(requestTimeoutMs(), 90000);
        QCOMPARE(m_link->getUploadCheckInterval(), qint64(120000));

        // Counts too large for a timer are capped, not wrapped into small or
        // negative ones.
        write(QStringLiteral("PyxoraCloud/timeout"), QStringLiteral("8589934593"));
        // 8589934593 is two times 4294967296 plus 1, so cutting it to 32 bits would leave 1, a
        // timer that fires every millisecond.
        write(QStringLiteral("PyxoraCloud/uploadCheckInterval"), QStringLiteral("8589934593"));
        m_link->setParameters();
        // The setting itself keeps its full value. The cap is applied where it is turned into a
        // timer's int: in requestTimeoutMs(), in the check timer and in the login state.
        QCOMPARE(requestTimeout, quint64(8589934593));
        QCOMPARE(requestTimeoutMs(), std::numeric_limits<int>::max());
        m_link->initialise();
        QCOMPARE(m_link->getUploadCheckTimer()->interval(), std::numeric_limits<int>::max());
        QCOMPARE(sharedGeneral->getTimeout(), std::numeric_limits<int>::max());
    }

    void metaObjectsCallersConnectTo()
    {
        const auto members = [](const QMetaObject &meta) {
            QStringList names;
            for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
                names << QString::fromLatin1(meta.method(i).name());
            return names;
        };
        QCOMPARE(IntegrationManager::staticMetaObject.className(), "PyxoraCloud::IntegrationManager");
        QCOMPARE(members(IntegrationManager::staticMetaObject),
                 (QStringList{"authorisationCompletedOK", "authorisationCompletedE", "unauthorisationCompletedOK",
                              "unauthorisationCompletedE", "initialisationCompletedOK", "initialisationCompletedE",
                              "refreshCompletedOK", "refreshCompletedE", "requestUpload"}));
        // The same number of properties as QObject means that the class adds none of its own.
        QCOMPARE(IntegrationManager::staticMetaObject.propertyCount(), QObject::staticMetaObject.propertyCount());
        QCOMPARE(ApiUpload::staticMetaObject.className(), "PyxoraCloud::ApiUpload");
        QCOMPARE(members(ApiUpload::staticMetaObject),
                 (QStringList{"postGetLatestUploadSignalOK", "postGetLatestUploadSignalEFull", "uploadCompletedOK",
                              "uploadCompletedE"}));
        // An ApiUpload can be built without a login state as long as nothing is sent with it. It
        // answers to "API" as well as to its own class name when cast by name, and it has no
        // parent, so whoever makes it has to delete it.
        ApiUpload upload(nullptr);
        QVERIFY(upload.qt_metacast("API"));
        QVERIFY(!upload.parent());
    }

    void passwordInTheClearIsEncipheredInPlace()
    {
        configure();
        m_link->setParameters();
        QCOMPARE(read(QStringLiteral("PyxoraCloud/encrypted")).toBool(), true);
        QCOMPARE(read(QStringLiteral("PyxoraCloud/psswd")).toString(), encryptString(password));
        // The raw file is searched as well as the stored value, because the password must not
        // remain anywhere on disk, for instance under another key.
        QFile file(tvtest::TestEnvironment::instance()->settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(password.toUtf8()));

        // Read back deciphered: the login carries it.
        m_link->setParameters();
        // The second pass finds the flag already true. Enciphering again would store a cipher of
        // the cipher, and the login below would then send the wrong password.
        QCOMPARE(read(QStringLiteral("PyxoraCloud/psswd")).toString(), encryptString(password));
        m_link->initialise();
        QSignalSpy ok(m_link.get(), &IntegrationManager::authorisationCompletedOK);
        m_link->authorise();
        QVERIFY(ok.wait(20000));
        const QJsonObject body = QJsonDocument::fromJson(m_cloud.requestsTo(Cloud::loginPath).value(0).body).object();
        // If no login was recorded, value(0) gives an empty request and the comparison fails on an
        // empty object.
        QCOMPARE(body, (QJsonObject{{"name", "robin"}, {"password", password}, {"key", "LOC-1"}}));
    }

    void passwordThatDoesNotDecipherMakesNoLogin()
    {
        configure();
        // Written over what configure() stored, together with the flag, so that setParameters()
        // tries to decipher a text that is no cipher.
        write(QStringLiteral("PyxoraCloud/psswd"), QStringLiteral("not hex at all"));
        write(QStringLiteral("PyxoraCloud/encrypted"), true);
        tvtest::LogCapture log;
        m_link->setParameters();
        m_link->initialise();
        m_link->authorise();
        // Waiting for an idle queue first makes the next check mean something: a login that had
        // been queued would have reached the service by then.
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        QVERIFY(m_cloud.requests().isEmpty());
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("PyxoraCloud::General::authorise : Username, Password or key is not set")));
    }

    void authoriseRelaysEachOutcomeOnce_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << true;
        QTest::newRow("refused") << false;
    }
    void authoriseRelaysEachOutcomeOnce()
    {
        QFETCH(bool, accepted);
        configure();
        // Stored in the clear like the right password, since configure() left the flag at false;
        // the login is thus well formed and is refused by the service itself.
        if (!accepted)
            write(QStringLiteral("PyxoraCloud/psswd"), QStringLiteral("wrong"));
        m_link->setParameters();
        m_link->initialise();
        QSignalSpy authOk(m_link.get(), &IntegrationManager::authorisationCompletedOK);
        QSignalSpy initOk(m_link.get(), &IntegrationManager::initialisationCompletedOK);
        QSignalSpy authE(m_link.get(), &IntegrationManager::authorisationCompletedE);
        QSignalSpy initE(m_link.get(), &IntegrationManager::initialisationCompletedE);
        // Twice on one login state: two logins, each reported once.
        m_link->authorise();
        m_link->authorise();
        // Adding both counts lets one wait serve the accepted and the refused row. The exact split
        // is checked once the queue is idle, when a surplus signal would have arrived too.
        QVERIFY(tvtest::waitUntil([&] { return authOk.size() + authE.size() == 2; }));
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        QCOMPARE(authOk.size(), accepted ? 2 : 0);
        // Each login outcome is also reported as an initialisation outcome, so the two pairs of
        // signals must keep the same counts.
        QCOMPARE(initOk.size(), authOk.size());
        QCOMPARE(authE.size(), accepted ? 0 : 2);
        QCOMPARE(initE.size(), authE.size());
        QCOMPARE(m_cloud.requestsTo(Cloud::loginPath).size(), 2);
        // A refusal says where and why, for the settings dialog; never with
        // the password that was refused.
        for (const QList<QVariant> &failure : std::as_const(authE)) {
            const QString text = failure.first().toString();
            const QString where = QStringLiteral("Login to ") + m_cloud.address() + QStringLiteral(" failed: ");
            QVERIFY2(text.startsWith(where) && text.size() > where.size(), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("wrong")), qPrintable(text));
        }
    }

    void firstCheckComesOneIntervalAfterInitialise()
    {
        // The login here is for a first state, which the initialise() further down replaces with
        // one that has no token.
        QVERIFY(logIn());
        // A new interval takes two steps: setParameters() reads it and initialise() applies it to
        // the timer.
        write(QStringLiteral("PyxoraCloud/uploadCheckInterval"), 150);
        m_link->setParameters();
        m_cloud.clearRequests();
        tvtest::LogCapture log;
        m_link->initialise();
        const QTimer *timer = m_link->getUploadCheckTimer();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 150);
        // A repeating timer is what brings the later checks; nothing has to start it again after
        // an expiry.
        QVERIFY(!timer->isSingleShot());
        // Not at once: a check would have queued its request by now.
        QVERIFY(!log.messages(QStringLiteral("default")).contains(QStringLiteral("PyxoraCloud::ApiUpload::postGetLatestUpload")));
        QSignalSpy fired(timer, &QTimer::timeout);
        QVERIFY(tvtest::waitUntil([&] { return m_cloud.requestsTo(Cloud::latestUploadPath).size() >= 2; }));
        QVERIFY(fired.size() >= 1);
        // The new login state holds no token until authorise: the check goes
        // out with an empty bearer and is refused; the re-login finds no
        // credentials either.
        QCOMPARE(m_cloud.requestsTo(Cloud::latestUploadPath).first().header("authorization").trimmed(), QByteArray("Bearer"));
    }

    // If each initialise() added another connection to the timer, one expiry would log three lines
    // after three calls. Equal numbers of lines and expiries show that one connection is in force.
    void eachExpiryRunsOneCheckHoweverOftenInitialised()
    {
        write(QStringLiteral("PyxoraCloud/uploadCheckInterval"), 40);
        tvtest::LogCapture log;
        // init() emptied the settings, so there is no key and each check ends at its log line. The
        // number of checks can be read from the log without the service taking part.
        m_link->setParameters(); // no location key
        m_link->initialise();
        m_link->initialise();
        m_link->initialise();
        // The spy can be attached after the calls above without missing an expiry, because a timer
        // fires from the event loop, which first runs in the wait below.
        QSignalSpy fired(m_link->getUploadCheckTimer(), &QTimer::timeout);
        QVERIFY(tvtest::waitUntil([&] { return fired.size() >= 3; }));
        m_link.reset(); // stops the timer
        // The count is taken after the link is gone, so no further expiry can change it. The spy
        // keeps its list even though the timer it watched no longer exists.
        const QStringList missing =
            log.lines().filter(QStringLiteral("default|info| Location Key is missing- Not checking for latest upload"));
        QCOMPARE(missing.size(), fired.size());
        QVERIFY(m_cloud.requests().isEmpty());
    }

    void replacedLoginStateStopsRefreshing()
    {
        // Set before initialise(), because the login state made there takes the interval over.
        m_link->setRefreshInterval(100ms);
        m_link->setParameters();
        m_link->initialise();
        // This copy keeps the first state alive after it is replaced. It can then be asked whether
        // its refresh stopped; without the copy nothing else in the test would hold it.
        const std::shared_ptr<General> first = sharedGeneral;
        QCOMPARE(first->getRefreshInterval(), 100ms);
        QVERIFY(first->isRefreshActive());
        m_link->initialise();
        QVERIFY(sharedGeneral != first);
        QVERIFY(!first->isRefreshActive());
        QVERIFY(sharedGeneral->isRefreshActive());
        QCOMPARE(sharedGeneral->getVersion(), QStringLiteral("1.1"));
        QCOMPARE(sharedGeneral->getMaxRetries(), 2);
        QVERIFY(sharedGeneral->getToken().isEmpty());
    }

    void wantedUploadsBecomeRequests()
    {
        QVERIFY(logIn());
        m_cloud.setPendingUploads(QJsonDocument::fromJson(Cloud::fixture(QStringLiteral("get-latest-upload_three"))).array());
        tvtest::LogCapture log;
        // Called directly, since with the interval from logIn() the timer would take an hour to do
        // it.
        m_link->checkCloudUploadRequirement();
        QVERIFY(tvtest::waitUntil([this] { return m_uploads.size() == 3; }));
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));

        const auto latest = m_cloud.requestsTo(Cloud::latestUploadPath);
        // A single query brings all three uploads: one reply is turned into one signal for each
        // usable entry.
        QCOMPARE(latest.size(), 1);
        QCOMPARE(latest[0].header("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(latest[0].header("version"), QByteArray("1.1"));

        const QTimeZone utc(QTimeZone::UTC);
        QCOMPARE(m_uploads[0].endpoint, QStringLiteral("fred"));
        // QDateTime compares moments in time, so a local time equals the UTC time of the same
        // instant. The time spec is checked separately below, as this comparison would accept
        // either.
        QCOMPARE(m_uploads[0].from, QDateTime(QDate(2024, 4, 1), QTime(0, 0), utc));
        QCOMPARE(m_uploads[0].to, QDateTime(QDate(2024, 5, 1), QTime(3, 0), utc));
        QCOMPARE(m_uploads[0].from.timeSpec(), Qt::LocalTime);
        // The test runs ten hours ahead of UTC, so midnight UTC reads as 10:00 local time.
        QCOMPARE(m_uploads[0].from.time(), QTime(10, 0)); // TZ=AEST-10
        QVERIFY(m_uploads[0].initial);
        QCOMPARE(m_uploads[0].token, QStringLiteral("upl-fred-1"));
        QCOMPARE(m_uploads[1].endpoint, QStringLiteral("corumlots"));
        // The 250 milliseconds of the fixture survive the parsing, which a format without
        // fractions would lose.
        QCOMPARE(m_uploads[1].from, QDateTime(QDate(2024, 4, 15), QTime(0, 30, 0, 250), utc));
        QVERIFY(!m_uploads[1].initial);
        QCOMPARE(m_uploads[2].endpoint, QStringLiteral("z"));
        // The token is passed on as the service wrote it; characters such as the slash and the
        // ampersand are encoded when the upload's query is built.
        QCOMPARE(m_uploads[2].token, QStringLiteral("upl z/3+&="));
        QCOMPARE(m_uploads[2].to, QDateTime(QDate(2024, 4, 21), QTime(0, 0), utc));

        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Request upload of ")).first(),
                 QStringLiteral(R"(PyxoraCloud::IntegrationManager::processLastUploadStatsResponse Request upload of  "fred"  From  "2024-04-01T00:00:00.000Z"  To  "2024-05-01T03:00:00.000Z")"));
    }

    void unusableEntriesAreSkippedSilently()
    {
        QVERIFY(logIn());
        m_cloud.setPendingUploads(QJsonDocument::fromJson(Cloud::fixture(QStringLiteral("get-latest-upload_mixed"))).array());
        tvtest::LogCapture log;
        m_link->checkCloudUploadRequirement();
        QVERIFY(tvtest::waitUntil([this] { return m_uploads.size() == 2; }));
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        // Counted again once the queue is idle, because the wait above ends as soon as two have
        // arrived and would not notice a third.
        QCOMPARE(m_uploads.size(), 2);

        // An empty range object is handed on, dates and all invalid.
        QCOMPARE(m_uploads[0].endpoint, QStringLiteral("fredoffice"));
        QVERIFY(!m_uploads[0].from.isValid());
        QVERIFY(!m_uploads[0].to.isValid());
        QVERIFY(!m_uploads[0].initial); // "true" as text is no flag
        QCOMPARE(m_uploads[0].token, QStringLiteral("empty-range"));
        QCOMPARE(m_uploads[1].endpoint, QStringLiteral("compounddirect"));
        QVERIFY(m_uploads[1].from.isValid());
        // One unreadable date does not hold the entry back: it goes out with a valid start and an
        // invalid end, so the receiver of requestUpload has to check both.
        QVERIFY(!m_uploads[1].to.isValid());
        QVERIFY(!m_uploads[1].initial);
        QVERIFY(m_uploads[1].token.isEmpty());
        // The line is written for entries that are handed on, so the skipped ones leave no trace
        // under this text.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Request upload of ")).size(), 2);
    }

    void missingKeyMakesNoRequest()
    {
        QVERIFY(logIn());
        // The key is removed after a successful login, so a missing token cannot be the reason
        // that nothing is sent. The change counts from the next setParameters().
        write(QStringLiteral("PyxoraCloud/key"), QString());
        m_link->setParameters();
        m_cloud.clearRequests();
        tvtest::LogCapture log;
        m_link->checkCloudUploadRequirement();
        // The line is already there when the call returns, without any wait: the key is checked
        // before anything is queued.
        QVERIFY(log.lines().contains(QStringLiteral("default|info| Location Key is missing- Not checking for latest upload")));
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        QVERIFY(m_cloud.requests().isEmpty());
    }

    void rejectedRequestLogsInAgainOnce_data()
    {
        QTest::addColumn<QList<int>>("scripted"); // statuses of the first answers; an empty list: the token runs out
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("succeeds");
        const QString latest = Cloud::latestUploadPath;
        const QString login = Cloud::loginPath;
        QTest::newRow("token ran out") << QList<int>{} << QStringList{latest, login, latest} << true;
        QTest::newRow("401 once") << QList<int>{401} << QStringList{latest, login, latest} << true;
        QTest::newRow("403 once") << QList<int>{403} << QStringList{latest, login, latest} << true;
        // The query is refused, the login succeeds, the repeat is refused again and the failure is
        // reported. The second refusal does not start another login, which would otherwise go on
        // for as long as the service says no.
        QTest::newRow("401 twice") << QList<int>{401, 401} << QStringList{latest, login, latest} << false;
        QTest::newRow("403 then 401") << QList<int>{403, 401} << QStringList{latest, login, latest} << false;
        // Just 401 and 403 are taken as a question of the token; any other error status is
        // reported at once, after one request.
        QTest::newRow("500") << QList<int>{500} << QStringList{latest} << false;
        QTest::newRow("404") << QList<int>{404} << QStringList{latest} << false;
    }
    void rejectedRequestLogsInAgainOnce()
    {
        QFETCH(QList<int>, scripted);
        QFETCH(QStringList, expected);
        QFETCH(bool, succeeds);
        QVERIFY(logIn());
        m_cloud.clearRequests();
        if (scripted.isEmpty())
            m_cloud.expireToken();
        // Scripted answers are used up in order, after which the fake answers by its own rules.
        // With one scripted 401 the repeat therefore succeeds.
        for (int status : scripted)
            m_cloud.enqueue("POST", Cloud::latestUploadPath, Reply{status, R"({"message":"no"})"});

        tvtest::LogCapture log;
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.postGetLatestUpload();
        QVERIFY(settled(outcome));
        QCOMPARE(paths(m_cloud.requests()), expected);
        QCOMPARE(outcome.ok, succeeds ? 1 : 0);
        QCOMPARE(outcome.failed, succeeds ? 0 : 1);
        if (expected.size() > 1) // the repeat carries the new token
            QCOMPARE(m_cloud.requests().last().header("authorization"), QByteArray("Bearer token-2"));
        const QStringList lines = log.messages(QStringLiteral("default"));
        // An expired token is refused by the fake itself, with 401, so the row without scripted
        // answers expects that status in the log.
        const QString firstStatus = QString::number(scripted.isEmpty() ? 401 : scripted.first());
        QVERIFY(lines.filter(QStringLiteral("PyxoraCloud::ApiUpload::postGetLatestUpload -> Error ErrorType:"))
                    .value(0)
                    .contains(QStringLiteral("HttpResponseCode: ") + firstStatus));
        // The pattern is anchored at both ends and matches just the line written when the query is
        // sent, not the longer ones about errors. There is one such line per attempt, so a repeat
        // gives two.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^PyxoraCloud::ApiUpload::postGetLatestUpload$"))).size(),
                 expected.count(Cloud::latestUploadPath));
    }

    void failedCheckIsLogged()
    {
        QVERIFY(logIn());
        m_cloud.enqueue("POST", Cloud::latestUploadPath, Reply{500, "down for maintenance", "text/plain"});
        tvtest::LogCapture log;
        m_link->checkCloudUploadRequirement();
        // This check is started through the link, which has no signal for its failure, so the log
        // line is what the test waits for.
        QVERIFY(tvtest::waitUntil([&] {
            return !log.messages(QStringLiteral("default")).filter(QStringLiteral(" Unable to get last upload details:")).isEmpty();
        }));
        const QString line = log.messages(QStringLiteral("default")).filter(QStringLiteral(" Unable to get last upload details:")).first();
        QVERIFY(line.startsWith(QStringLiteral("PyxoraCloud::IntegrationManager::checkCloudUploadRequirement::<lambda_2>::operator ()")));
        QVERIFY(line.contains(QStringLiteral("down for maintenance")));
        QVERIFY(m_uploads.isEmpty());
    }

    void uploadSendsTheWholeFile()
    {
        QVERIFY(logIn());
        // Bytes of every value, in no order a short cut could reproduce.
        std::vector<quint32> words(256 * 1024 + 5);
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator(7).fillRange(words.data(), words.size());
        // 262149 words of four bytes less 3 make 1048593 bytes: a little over one mebibyte and not
        // a multiple of four, so a body cut or padded to a round size would not compare equal.
        const QByteArray file(reinterpret_cast<const char *>(words.data()), qsizetype(words.size() * sizeof(quint32)) - 3);
        // 13:00 in Brisbane (TZ=AEST-10) is 03:00 UTC.
        const QDateTime at(QDate(2024, 5, 1), QTime(13, 0));
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(at, QStringLiteral("fred"), QStringLiteral("script"), true, QStringLiteral("upl-fred-1"), file);
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.ok, 1);
        QCOMPARE(outcome.status, 200);

        const auto sent = m_cloud.requestsTo(Cloud::uploadPath);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].target, QByteArray("/api/upload-stream?datetime=2024-05-01T03%3A00%3A00Z&dispensing=fred"
                                            "&data_type=script&initial_upload=true&token=upl-fred-1"));
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(sent[0].header("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(sent[0].header("version"), QByteArray("1.1"));
        QVERIFY(sent[0].body == file);
    }

    void uploadRepeatAfter403SendsTheSameTime()
    {
        QVERIFY(logIn());
        m_cloud.clearRequests();
        m_cloud.enqueue("POST", Cloud::uploadPath, Reply{403, R"({"message":"Forbidden"})"});
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(QDateTime(QDate(2024, 5, 1), QTime(13, 0)), QStringLiteral("z"), QStringLiteral("pos"), false,
                      QStringLiteral("upl-z"), QByteArray("gzip bytes"));
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.ok, 1);
        const auto sent = m_cloud.requests();
        QCOMPARE(paths(sent), (QStringList{Cloud::uploadPath, Cloud::loginPath, Cloud::uploadPath}));
        // The repeat is built from the same arguments, so its query must be identical. Were the
        // converted time converted once more, 03:00 would turn into 17:00 of the day before.
        QCOMPARE(sent[2].target, sent[0].target);
        QVERIFY(sent[0].target.contains("datetime=2024-05-01T03%3A00%3A00Z"));
        QCOMPARE(sent[2].body, QByteArray("gzip bytes"));
        QCOMPARE(sent[2].header("authorization"), QByteArray("Bearer token-2"));
    }

    // An upload from a file reads it as it goes out: the service gets the
    // file byte for byte, with its length and the same headers as an upload
    // of the bytes, and the repeat after a 401 or 403 opens the file again
    // and sends it whole once more.
    void uploadStreamsTheFile_data()
    {
        QTest::addColumn<int>("rejected"); // status of the first answer, 0: none
        QTest::newRow("accepted") << 0;
        QTest::newRow("after a 401") << 401;
        QTest::newRow("after a 403") << 403;
    }
    void uploadStreamsTheFile()
    {
        QFETCH(int, rejected);
        QVERIFY(logIn());
        std::vector<quint32> words(768 * 1024 + 3);
        QRandomGenerator(rejected + 5).fillRange(words.data(), words.size());
        // 786435 words of four bytes less one make 3145739 bytes, eleven more than three
        // mebibytes, so the last piece read from the file is a short one.
        const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(words.size() * sizeof(quint32)) - 1);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("fred_initialBufferScript.gzip"));
        QVERIFY(tvtest::writeWhole(path, bytes));
        const QDateTime at(QDate(2024, 5, 1), QTime(13, 0));

        // The same upload from memory, for its headers.
        Outcome fromMemory;
        {
            // This object is gone before the second upload begins, so the two cannot affect each
            // other's outcome.
            ApiUpload upload(sharedGeneral);
            watch(upload, fromMemory);
            upload.upload(at, QStringLiteral("fred"), QStringLiteral("script"), true, QStringLiteral("upl-1"), bytes);
            QVERIFY(settled(fromMemory));
        }
        QCOMPARE(fromMemory.ok, 1);
        // Copied before the requests are cleared, for the comparison at the end.
        const QList<std::pair<QByteArray, QByteArray>> memoryHeaders =
            m_cloud.requestsTo(Cloud::uploadPath).last().headers.toListOfPairs();

        m_cloud.clearRequests();
        if (rejected)
            m_cloud.enqueue("POST", Cloud::uploadPath, Reply{rejected, R"({"message":"no"})"});
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(at, QStringLiteral("fred"), QStringLiteral("script"), true, QStringLiteral("upl-1"),
                      PYXC_HttpFileElement{QString(), path, QString(), QString()});
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.ok, 1);
        QCOMPARE(outcome.status, 200);
        const auto sent = m_cloud.requestsTo(Cloud::uploadPath);
        // A rejected upload reaches the service twice, and the loop below holds both attempts to
        // the same target, length and bytes.
        QCOMPARE(sent.size(), rejected ? 2 : 1);
        for (const auto &request : sent) {
            QCOMPARE(request.target, QByteArray("/api/upload-stream?datetime=2024-05-01T03%3A00%3A00Z&dispensing=fred"
                                                "&data_type=script&initial_upload=true&token=upl-1"));
            // The length is announced in advance although the body is read from disk as it goes
            // out, so the service can tell a complete body from a broken one.
            QCOMPARE(request.header("Content-Length"), QByteArray::number(bytes.size()));
            QVERIFY(request.body == bytes);
        }
        // The headers of the accepted upload are those of the upload from
        // memory (both made with the first token, or both with the second).
        if (!rejected)
            QCOMPARE(sent.last().headers.toListOfPairs(), memoryHeaders);
        else
            QCOMPARE(sent.last().header("authorization"), QByteArray("Bearer token-2"));
    }

    // A file that is gone when the repeat runs is not sent as an empty
    // upload the service would take for it: the upload fails, naming the file.
    void uploadWhoseFileWentBeforeTheRepeatFails()
    {
        QVERIFY(logIn());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("z_initialBufferPos.gzip"));
        QVERIFY(tvtest::writeWhole(path, QByteArray("gzip bytes")));
        m_cloud.clearRequests();
        m_cloud.enqueue("POST", Cloud::uploadPath, Reply{401, R"({"message":"no"})"});
        // The context object for the connection below. The fake service outlives this test, so
        // without a local context the lambda would stay connected and go on deleting for later
        // tests.
        QObject gone;
        // The file is removed once the first upload has arrived, which is after it was read and
        // before the repeat opens it again. The path is compared because the login in between is
        // received here too.
        connect(&m_cloud, &Cloud::requestReceived, &gone, [path](const tvtest::FakeHttpServer::Request &request) {
            if (request.path == Cloud::uploadPath)
                QFile::remove(path);
        });
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(QDateTime::currentDateTimeUtc(), QStringLiteral("z"), QStringLiteral("pos"), false,
                      QStringLiteral("upl-z"), PYXC_HttpFileElement{QString(), path, QString(), QString()});
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.failed, 1);
        // No request stands behind this error: the upload sets it itself when it cannot open the
        // file. The list of paths below confirms that the login ran and no second upload followed.
        QCOMPARE(outcome.error, QNetworkReply::ContentNotFoundError);
        QVERIFY(outcome.text.endsWith(path));
        QCOMPARE(paths(m_cloud.requests()), (QStringList{Cloud::uploadPath, Cloud::loginPath}));
    }

    void failedUploadIsNotRetriedAndHidesItsToken()
    {
        QVERIFY(logIn());
        m_cloud.clearRequests();
        // The space and the slash are encoded in the query, but the word "secret" reads the same
        // raw or encoded. A search for it below would find the token in both forms.
        const QString token = QStringLiteral("upl secret/77");
        m_cloud.enqueue("POST", Cloud::uploadPath, Reply{500, "storage full", "text/plain"});
        tvtest::LogCapture log;
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(QDateTime::currentDateTime(), QStringLiteral("z"), QStringLiteral("pos"), false, token,
                      QByteArray("gzip bytes"));
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.failed, 1);
        QCOMPARE(outcome.status, 500);
        QCOMPARE(outcome.error, QNetworkReply::InternalServerError);
        QCOMPARE(m_cloud.requests().size(), 1);
        QVERIFY2(outcome.text.endsWith(QStringLiteral(", storage full")), qPrintable(outcome.text));

        const QString all = log.lines().join(QLatin1Char('\n'));
        QVERIFY(all.contains(QStringLiteral("PyxoraCloud::ApiUpload::upload -> Error")));
        QVERIFY(all.contains(QStringLiteral("token=***")));
        // The error text is searched as well as the log, since it is handed to whoever listens for
        // the failure. The hyphen in "token-" matches the session's own tokens, such as "token-1",
        // and not the masked "token=***".
        for (const QString &text : {all, outcome.text}) {
            QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
            QVERIFY(!text.contains(QStringLiteral("token-")));
            QVERIFY(!text.contains(password));
        }
    }

    void reloginRunsBeforeRequestsAlreadyWaiting()
    {
        QVERIFY(logIn());
        m_cloud.clearRequests();
        m_cloud.enqueue("POST", Cloud::latestUploadPath, Reply{401, "{}"});
        Outcome checked;
        Outcome uploaded;
        ApiUpload check(sharedGeneral);
        ApiUpload upload(sharedGeneral);
        watch(check, checked);
        watch(upload, uploaded);
        // logIn() left the queue idle, so this job starts at once and both requests below line up
        // behind it in a known order.
        Blocker blocker;
        check.postGetLatestUpload();
        upload.upload(QDateTime::currentDateTimeUtc(), QStringLiteral("fred"), QStringLiteral("pos"), false,
                      QStringLiteral("t"), QByteArray("bytes"));
        blocker.release();
        QVERIFY(settled(checked));
        QVERIFY(settled(uploaded));
        // The query is refused while the upload is waiting. The login goes ahead of that upload,
        // so the upload is sent with the new token and needs no login of its own; the repeated
        // query then joins the end of the line.
        QCOMPARE(paths(m_cloud.requests()),
                 (QStringList{Cloud::latestUploadPath, Cloud::loginPath, Cloud::uploadPath, Cloud::latestUploadPath}));
        QCOMPARE(checked.ok, 1);
        QCOMPARE(uploaded.ok, 1);
        // The service never saw two requests at once, so the login did not run beside another
        // request, it ran between them.
        QCOMPARE(m_cloud.maxInFlight(), 1);
    }

    void wrapperLetGoBeforeItsJobRunsKeepsTheQueueGoing()
    {
        QVERIFY(logIn());
        m_cloud.clearRequests();
        Blocker blocker;
        auto *early = new ApiUpload(sharedGeneral);
        early->postGetLatestUpload();
        // The job is still in the queue when its wrapper goes away. When its turn comes it has to
        // notice that and still report itself done, or the queue would stand still for good.
        delete early;
        blocker.release();
        QVERIFY(tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }));
        QVERIFY(m_cloud.requests().isEmpty());

        // A second wrapper then gets its result, which shows that the queue takes new jobs after
        // the skipped one.
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.postGetLatestUpload();
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.ok, 1);
    }

    void timeOutBoundsTheWholeUpload()
    {
        QVERIFY(logIn());
        // setParameters() alone is enough for the new time-out: the upload made below uses it on
        // the existing login state, without another initialise().
        write(QStringLiteral("PyxoraCloud/timeout"), 400);
        m_link->setParameters();
        // A reply that keeps coming, a piece every 100 ms for three seconds:
        // progress does not restart the limit.
        Reply trickle{200, {}, "application/json"};
        // Thirty pieces at 100 ms take about three seconds, far beyond the limit of 400 ms, while
        // no gap between two pieces comes near it. A limit on silence alone would let this reply
        // finish.
        trickle.pieces = QList<QByteArray>(30, QByteArray("{}"));
        trickle.interval = 100ms;
        m_cloud.enqueue("POST", Cloud::uploadPath, trickle);
        Outcome outcome;
        ApiUpload upload(sharedGeneral);
        watch(upload, outcome);
        upload.upload(QDateTime::currentDateTimeUtc(), QStringLiteral("fred"), QStringLiteral("pos"), false,
                      QStringLiteral("t"), QByteArray("bytes"));
        QVERIFY(settled(outcome));
        QCOMPARE(outcome.failed, 1);
        QCOMPARE(outcome.error, QNetworkReply::TimeoutError);
        QVERIFY(outcome.text.startsWith(QStringLiteral("Timed out waiting for response")));
        // A time-out is not a refusal of the token, so there is neither a login nor a second
        // upload.
        QCOMPARE(m_cloud.requestsTo(Cloud::uploadPath).size(), 1);
    }
};

TV_TEST_MAIN(TestPyxoraLink)
#include "tst_pyxoralink.moc"
