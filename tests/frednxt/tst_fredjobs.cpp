// The jobs the Fred NXT integration calls, against a fake Fred cloud: the
// requests each sends, the retry of HTTP 401 up to the limit and nothing
// else, exactly one OK or E signal per call, one request at a time in call
// order also when the calls come from changing pool threads, a
// configuration from the deployment settings, and no credential in any log
// line of a request's life.
#include "tests/support/Await.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "backend/settings/SettingsStore.h"
#include "frednxt/client/ApiPatients.h"
#include "frednxt/client/ApiScripts.h"
#include "frednxt/client/Dispatcher.h"
#include "frednxt/client/FredNxtSettings.h"
#include "frednxt/client/IntegrationManager.h"

#include <QEventLoop>
#include <QMutex>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace std::chrono_literals;
using namespace FredDispensePlus;
using Reply = tvtest::FakeHttpServer::Reply;
using Patients = QList<FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient>;
using Scripts = QList<FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>;

namespace {

// The four credentials are distinct strings that ordinary log text would not contain, so
// credentialsNeverReachTheLog() can search the log for each one and a hit points to the credential
// that leaked.
const QString accessKey = QStringLiteral("access-key-b7c1");
const QString subscriptionKey = QStringLiteral("5ub5cr1pt10n5ecret0000000000aaaa");
const QString bearerToken = QStringLiteral("bearer-token-9f2e");
const QString medicationKey = QStringLiteral("med1cat10nmanagementkey000000bbbb");

// How one call ended, as its caller sees it.
struct Outcome {
    // Signals are counted, not flagged: a call that reported twice would show a sum of 2 where the
    // tests expect 1.
    int oks = 0;
    int errors = 0;
    // Stays -1 until an OK signal arrives, which keeps "no list yet" apart from an empty list of
    // size 0.
    int listSize = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // Filled by the failure signal alone, so a call that ends in OK leaves it at 0 even though the
    // server answered 200.
    int status = 0;
    bool done() const { return oks + errors > 0; }
};

} // namespace

// Each test function and each data row gets its own fake cloud, but the Dispatcher behind the jobs
// is one instance for the whole process. A request left running by one test would therefore hold
// up the next, which is why cleanup() waits for the queue to go idle. Qt Test runs the slots in
// the order of their declaration, so the position of the pool-thread test at the top matters.
class TestFredJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::FakeFredCloud> m_cloud;

    // Builds a fresh configuration for the current cloud, whose address differs from test to test.
    // The timeout is in milliseconds. The final 2 is the retry limit: a call starting at attempt 0
    // may send attempts 0, 1 and 2, three requests in all.
    std::shared_ptr<General> general(int timeout = 5000)
    {
        return std::make_shared<General>(m_cloud->address() + QStringLiteral("/nxtintegrations/mm/TolvaneIntegration/V1.2"),
                                         medicationKey, m_cloud->tpiBaseUrl(), subscriptionKey, bearerToken, timeout, 2);
    }

    // Calls getPatientsForBrantic from the test's thread and follows it to
    // its one signal, the way a receiver in another thread would get it.
    std::shared_ptr<Outcome> patients(ApiPatients *job, const QDateTime &since = {}, int attempt = 0,
                                      const QString &key = accessKey)
    {
        // Shared ownership lets the handlers below keep the outcome alive for as long as the job's
        // connections exist, whatever the caller does with its copy.
        auto outcome = std::make_shared<Outcome>();
        // All handlers are connected before the call is made, so no signal can be missed.
        connect(job, &ApiPatients::getPatientsForBranticSignalOK, this, [outcome](const Patients &list) {
            ++outcome->oks;
            outcome->listSize = int(list.size());
        });
        // This handler leaves the worker pointer alone: with the test object as receiver it could
        // run later than the emission when the job lives in another thread. The status is read by
        // the direct connection below instead.
        connect(job, &ApiPatients::getPatientsForBranticSignalE, this,
                [outcome](FredDispensePlusHttpRequestWorker *, QNetworkReply::NetworkError error, const QString &text) {
                    ++outcome->errors;
                    outcome->error = error;
                    outcome->errorText = text;
                });
        // A receiver in the job's own thread may read the worker during the signal.
        connect(job, &ApiPatients::getPatientsForBranticSignalE, job,
                [outcome](FredDispensePlusHttpRequestWorker *worker) { outcome->status = worker->getHttpResponseCode(); },
                Qt::DirectConnection);
        job->getPatientsForBrantic(key, since, attempt);
        return outcome;
    }

    // Waits until the cloud's last request has been completed by the job layer.
    bool settled() { return tvtest::waitUntil([] { return !Dispatcher::instance()->isProcessing(); }, 10s); }

private Q_SLOTS:
    // Runs before every test function and every data row, so request lists and queued replies
    // start empty each time.
    void init()
    {
        m_cloud = std::make_unique<tvtest::FakeFredCloud>();
        QVERIFY(m_cloud->listen());
    }

    void cleanup()
    {
        // The cloud must outlive the last request. Destroying it while the Dispatcher is still
        // processing would turn an ordinary completion into a connection failure that spills into
        // the next test.
        QVERIFY(settled());
        m_cloud.reset();
    }

    // The integration's way: each call from whichever pool thread is free,
    // waiting in a local event loop for its result, which a main-thread
    // handler delivers before it schedules the job object's deletion. A
    // retry after 401 and the previous call's late completion must never
    // leave a job waiting. It runs first, so that, as in the program, a pool
    // thread is the first to use the job queue.
    void callsFromPoolThreadsCompleteInOrder()
    {
        // The two queued 401 replies are used up by attempts 0 and 1 of the first call, and
        // everything after them gets the standing empty list. The 15 ms delay keeps each request
        // open long enough for an overlap to show in maxInFlight().
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]", .delay = 15ms});
        for (int i = 0; i < 2; ++i)
            m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath, Reply{.status = 401, .body = "[]"});

        // Several pool threads even on a machine with one core.
        QThreadPool::globalInstance()->setMaxThreadCount(std::max(4, QThreadPool::globalInstance()->maxThreadCount()));
        // Guards the two containers below, which several pool threads fill, and also ties the
        // recorded order to the order of the calls.
        QMutex mutex;
        QList<QDateTime> enqueued;
        QSet<Qt::HANDLE> threads;
        auto call = [&](int index) {
            // The time doubles as the call's identity: index 3 asks for 00:00:03 UTC, and that
            // value is read back from the request's query to tell which call sent it.
            const QDateTime since = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::UTC).addSecs(index);
            auto *job = new ApiPatients(general());
            QEventLoop loop;
            bool ok = false;
            // Runs in the main thread, because both connections below name the test object as
            // receiver. The result is stored before the quit is posted, so the pool thread finds
            // it in place when its loop ends.
            auto finish = [&loop, job](bool result, bool *store) {
                *store = result;
                // Queued on purpose: the result may arrive before the pool thread has entered
                // exec(), and a direct quit() at that moment would be lost, while a posted one
                // waits for the loop to start.
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
                job->deleteLater();
            };
            connect(job, &ApiPatients::getPatientsForBranticSignalOK, this, [&ok, finish] { finish(true, &ok); });
            connect(job, &ApiPatients::getPatientsForBranticSignalE, this, [&ok, finish] { finish(false, &ok); });
            {
                // Appending to the list and queueing the job form one step under the lock.
                // Otherwise thread A could append first and thread B queue first, and the
                // comparison of sent with enqueued would fail without any mistake in the queue.
                // The lock ends before loop.exec(), as holding it there would make the callers
                // take turns.
                const QMutexLocker lock(&mutex);
                enqueued << since;
                threads << QThread::currentThreadId();
                job->getPatientsForBrantic(accessKey, since, 0);
            }
            // If no signal comes, the loop ends after 10 s with ok still false, so the failure
            // surfaces as this call's result before the outer waits of 15 s and 30 s run out.
            QTimer::singleShot(10s, &loop, &QEventLoop::quit); // the test's bound, not the integration's
            loop.exec();
            return ok;
        };

        // One caller after another, each call on a pool thread of its own.
        for (int i = 0; i < 4; ++i) {
            auto future = QtConcurrent::run(QThreadPool::globalInstance(), call, i);
            // The main thread has to keep handling events here, since the handlers that end the
            // pool thread's loop run in it. Asking for future.result() straight away would block
            // both threads until the 10 s bound.
            QVERIFY(tvtest::waitUntil([&] { return future.isFinished(); }, 15s));
            QVERIFY2(future.result(), qPrintable(QStringLiteral("call %1").arg(i)));
        }
        // Several callers at once.
        QList<QFuture<bool>> futures;
        // Eight calls, indices 4 to 11, compete for the queue. Which of them comes first is open,
        // so the expected order is taken from what was recorded under the lock.
        for (int i = 4; i < 12; ++i)
            futures << QtConcurrent::run(QThreadPool::globalInstance(), call, i);
        QVERIFY(tvtest::waitUntil(
            [&] { return std::all_of(futures.begin(), futures.end(), [](const auto &f) { return f.isFinished(); }); },
            30s));
        for (const QFuture<bool> &future : futures)
            QVERIFY(future.result());
        QVERIFY(settled());

        // Two retries of the first call plus one request per call, never two at once, in call order.
        const auto requests = m_cloud->requests();
        QCOMPARE(requests.size(), 12 + 2);
        // The peak number of requests open at the same moment as the cloud saw it; 1 proves that
        // calls and retries were strictly serial.
        QCOMPARE(m_cloud->maxInFlight(), 1);
        QList<QDateTime> sent;
        for (const auto &request : requests) {
            const QDateTime since = QDateTime::fromString(
                request.query.queryItemValue(QStringLiteral("modifiedDateTime"), QUrl::FullyDecoded), Qt::ISODate);
            // Folds neighbouring requests with the same time into one entry, so the three attempts
            // of call 0 count once. A retry that slipped behind another call would give 0, 1, 0,
            // which does not fold and fails the comparison.
            if (sent.isEmpty() || sent.last() != since)
                sent << since;
        }
        const QMutexLocker lock(&mutex);
        QCOMPARE(sent, enqueued);
        // With a single thread the test would pass without having exercised calls from different
        // threads.
        QVERIFY(threads.size() > 1);
    }

    void patientsAreAskedForByModificationTime_data()
    {
        QTest::addColumn<QDateTime>("since");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("target");
        // A null time leaves the modifiedDateTime parameter out altogether, including the question
        // mark.
        QTest::newRow("initial upload: everything") << QDateTime() << accessKey << QByteArray("/tpi/v1.2/Patients");
        // The offset of 36000 seconds is 10 hours and must appear as +10:00. Its plus sign has to
        // travel as %2B, because a bare plus in a query is commonly read as a space.
        QTest::newRow("since a time, as ISO 8601")
            << QDateTime(QDate(2024, 3, 1), QTime(9, 30), QTimeZone::fromSecondsAheadOfUtc(36000)) << accessKey
            << QByteArray("/tpi/v1.2/Patients?modifiedDateTime=2024-03-01T09%3A30%3A00%2B10%3A00");
        QTest::newRow("an empty key sends no key headers") << QDateTime() << QString() << QByteArray("/tpi/v1.2/Patients");
    }

    void patientsAreAskedForByModificationTime()
    {
        QFETCH(QDateTime, since);
        QFETCH(QString, key);
        QFETCH(QByteArray, target);
        // The fixture holds one patient, hence the list size of 1 expected below.
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath,
                             tvtest::FakeFredCloud::fixtureReply(QStringLiteral("patients_full")));
        ApiPatients job(general());
        const auto outcome = patients(&job, since, 0, key);
        QVERIFY(tvtest::waitUntil([&] { return outcome->done(); }, 10s));
        QCOMPARE(outcome->oks, 1);
        QCOMPARE(outcome->listSize, 1);
        QCOMPARE(m_cloud->requests().size(), 1);
        const auto request = m_cloud->requests().first();
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("FredApiKey"), key.toUtf8());
        // The subscription key is configured in every row, yet it is expected only together with
        // an access key: without the one, the other stays out as well.
        QCOMPARE(request.header("Ocp-Apim-Subscription-Key"), key.isEmpty() ? QByteArray() : subscriptionKey.toUtf8());
        QCOMPARE(request.header("Authorization"), QByteArray()); // the bearer token is never sent
        // Waits while the local job still exists, so that its request completes before the job is
        // destroyed at the end of the function.
        QVERIFY(settled());
    }

    void scriptsAreAskedForByWindow()
    {
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::scriptsByDispensedDatePath,
                             tvtest::FakeFredCloud::fixtureReply(QStringLiteral("dispensescripts_full")));
        // Compressed, so the second call also shows that a gzip body is unpacked before it is
        // parsed.
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::scriptsByModifiedDatePath, Reply{.body = "[]", .gzip = true});
        ApiScripts job(general());
        // Both signals append to the same list, so its order tells which call finished first: 1
        // for the dispensed-date fixture, then 0 for the empty list.
        QList<qsizetype> sizes;
        connect(&job, &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalOK, this,
                [&](const Scripts &list) { sizes << list.size(); });
        connect(&job, &ApiScripts::getScriptsByModifiedDateMedicationManagementSignalOK, this,
                [&](const Scripts &list) { sizes << list.size(); });
        const QString from = QStringLiteral("2024-03-01T00:00:00");
        const QString to = QStringLiteral("2024-04-01T00:00:00");
        // Two calls on one job object with no wait between them; the queue has to keep them apart
        // and in order.
        job.getScriptsByDispensedDateMedicationManagementApi(from, to, accessKey, QStringLiteral("None"), 0);
        job.getScriptsByModifiedDateMedicationManagement(from, to, accessKey, QStringLiteral("None"), 0);
        QVERIFY(tvtest::waitUntil([&] { return sizes.size() == 2; }, 10s));
        QCOMPARE(sizes, (QList<qsizetype>{1, 0}));

        const QByteArray query = "?fromDate=2024-03-01T00%3A00%3A00&toDate=2024-04-01T00%3A00%3A00"
                                 "&isHospitalOrFacilityPatient=None";
        QCOMPARE(m_cloud->requests().size(), 2);
        QCOMPARE(m_cloud->requests().at(0).target, "/tpi/v1.2/DispenseScripts/PII/DispensedDate" + query);
        QCOMPARE(m_cloud->requests().at(1).target, "/tpi/v1.2/DispenseScripts/PII" + query);
        for (const auto &request : m_cloud->requests()) {
            QCOMPARE(request.header("FredApiKey"), accessKey.toUtf8());
            QCOMPARE(request.header("Ocp-Apim-Subscription-Key"), subscriptionKey.toUtf8());
        }
        QCOMPARE(m_cloud->maxInFlight(), 1);
    }

    void onlyUnauthorisedIsRetried_data()
    {
        QTest::addColumn<QList<int>>("statuses"); // 0: the cloud never answers
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");

        // Attempts 0 and 1 get 401 and attempt 2 gets the list: three requests, one OK. The status
        // column is not compared for rows that succeed.
        QTest::newRow("401, 401, 200") << QList<int>{401, 401, 200} << 0 << 3 << true << 0 << 200;
        // Attempt 2 reaches the limit, so its 401 is reported. The spare 200 at the end is a trap:
        // a fourth request would succeed and fail the row on both its count and its result.
        QTest::newRow("401 three times") << QList<int>{401, 401, 401, 200} << 0 << 3 << false
                                         << int(QNetworkReply::AuthenticationRequiredError) << 401;
        // The attempt number passed in counts towards the limit of 2, so a call that starts there
        // gets one request.
        QTest::newRow("a call at attempt 2 is not retried") << QList<int>{401, 200} << 2 << 1 << false
                                                            << int(QNetworkReply::AuthenticationRequiredError) << 401;
        QTest::newRow("403 at once") << QList<int>{403, 200} << 0 << 1 << false
                                     << int(QNetworkReply::ContentAccessDenied) << 403;
        QTest::newRow("500 at once") << QList<int>{500, 200} << 0 << 1 << false
                                     << int(QNetworkReply::InternalServerError) << 500;
        // The limit is not reached, but the retry's own failure is judged afresh: 500 ends the
        // call and is the error the caller sees.
        QTest::newRow("401 then 500") << QList<int>{401, 500, 200} << 0 << 2 << false
                                      << int(QNetworkReply::InternalServerError) << 500;
        // The worker reports -1 as its status when no HTTP response came at all.
        QTest::newRow("time-out at once") << QList<int>{0, 200} << 0 << 1 << false << int(QNetworkReply::TimeoutError)
                                          << -1;
        // The code -200 stands for status 200 with an object as its body. HTTP succeeded, so the
        // status is 200 while the error is a protocol failure.
        QTest::newRow("{} is a failure, not retried") << QList<int>{-200, 200} << 0 << 1 << false
                                                      << int(QNetworkReply::ProtocolFailure) << 200;
    }

    void onlyUnauthorisedIsRetried()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, attempt);
        QFETCH(int, requests);
        QFETCH(bool, ok);
        QFETCH(int, error);
        QFETCH(int, status);
        for (int code : statuses) {
            Reply reply{.status = code, .body = "[]"};
            if (code == 0)
                reply = Reply{.body = "[]", .stall = true};
            // The pseudo codes 0 and -200 are not HTTP statuses, so the reply built from the
            // number is replaced before it can be queued.
            if (code == -200)
                reply = Reply{.body = "{}"};
            m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath, reply);
        }
        // A stalled reply is ended by the client's own time-out; 200 ms keeps that row quick,
        // while the others get 5000 ms so that a slow machine does not cause a time-out.
        ApiPatients job(general(statuses.first() == 0 ? 200 : 5000));
        const auto outcome = patients(&job, {}, attempt);
        QVERIFY(tvtest::waitUntil([&] { return outcome->done(); }, 10s));
        // Once the Dispatcher is idle no retry is pending, which makes the request count and the
        // signal count below final.
        QVERIFY(settled());
        QCOMPARE(m_cloud->requests().size(), requests);
        QCOMPARE(outcome->oks + outcome->errors, 1);
        QCOMPARE(outcome->oks == 1, ok);
        QCOMPARE(int(outcome->error), error);
        QCOMPARE(outcome->status, ok ? 0 : status);
        if (status == -1)
            QCOMPARE(outcome->errorText, QStringLiteral("Timed out waiting for response, "));
    }

    // An attempt rejected with 401 logs its failure, queues its retry, and
    // only then releases the queue, which starts the retry.
    void aRetryWaitsForItsAttemptToComplete()
    {
        m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath, Reply{.status = 401, .body = "[]"});
        m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]"});
        // Capturing starts before the call, so that its first log line is among the steps.
        tvtest::LogCapture capture;
        ApiPatients job(general());
        const auto outcome = patients(&job);
        QVERIFY(tvtest::waitUntil([&] { return outcome->done(); }, 10s));
        QVERIFY(settled());

        const QString name = QStringLiteral("FredDispensePlus::ApiPatients::getPatientsForBrantic");
        QStringList steps;
        // Reduces the log to the steps that matter and ignores other lines. The bare name must
        // match exactly, since the error, completed and OK lines all begin with it.
        for (const QString &line : capture.messages(QStringLiteral("default"))) {
            if (line == name)
                steps << QStringLiteral("call");
            else if (line.startsWith(name + QStringLiteral(" -> Error")))
                steps << QStringLiteral("error");
            else if (line == name + QStringLiteral(" -> Completed"))
                steps << QStringLiteral("completed");
            else if (line == name + QStringLiteral(" -> OK"))
                steps << QStringLiteral("ok");
            else if (line.startsWith(QStringLiteral("URL : ")))
                steps << QStringLiteral("request");
        }
        // The second "call" stands before the first "completed", and the second "request" after
        // it: the retry is queued while its predecessor still holds the queue, and is sent when
        // that one lets go.
        QCOMPARE(steps, (QStringList{QStringLiteral("call"), QStringLiteral("request"), QStringLiteral("error"),
                                     QStringLiteral("call"), QStringLiteral("completed"), QStringLiteral("request"),
                                     QStringLiteral("ok"), QStringLiteral("completed")}));
        const QString error = capture.messages(QStringLiteral("default")).filter(QStringLiteral("-> Error")).first();
        QVERIFY2(error.contains(QStringLiteral("ErrorType: AuthenticationRequiredError ErrorText: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("HttpResponseCode: 401 ResponseHeaders:")), qPrintable(error));
    }

    void callsBackToBackRunOneAfterTheOther()
    {
        // The first reply takes 300 ms, so the look at the cloud after a further 50 ms falls
        // within the time the first request is still open.
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]", .delay = 300ms});
        ApiPatients first(general());
        ApiPatients second(general());
        const auto one = patients(&first);
        const auto two = patients(&second);
        QVERIFY(tvtest::waitUntil([&] { return m_cloud->requests().size() == 1; }, 10s));
        QTest::qWait(50);
        QCOMPARE(m_cloud->requests().size(), 1); // the second waits for the first's completion
        QVERIFY(tvtest::waitUntil([&] { return one->done() && two->done(); }, 10s));
        QCOMPARE(m_cloud->requests().size(), 2);
        QCOMPARE(m_cloud->maxInFlight(), 1);
    }

    void aCallerMayDeleteTheJobFromItsHandler()
    {
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.status = 403, .body = "[]"});
        // The guarded pointer turns null when the job is destroyed, which lets the wait below see
        // the deletion itself and not just the request for it.
        QPointer<ApiPatients> job = new ApiPatients(general());
        bool failed = false;
        connect(job, &ApiPatients::getPatientsForBranticSignalE, this, [&] {
            failed = true;
            // Deletion is deferred to the event loop, so the emission that called this handler
            // returns to an object that still exists.
            job->deleteLater();
        });
        job->getPatientsForBrantic(accessKey, {}, 0);
        QVERIFY(tvtest::waitUntil([&] { return failed && job.isNull(); }, 10s));
        // The queue must be released even though the job that occupied it is gone; the second job
        // then proves that it still accepts work.
        QVERIFY(settled());

        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]"});
        ApiPatients next(general());
        const auto outcome = patients(&next);
        QVERIFY(tvtest::waitUntil([&] { return outcome->done(); }, 10s));
        QCOMPARE(outcome->oks, 1);
    }

    void credentialsNeverReachTheLog()
    {
        // The 401 makes the first attempt fail and be logged with its response headers, including
        // the cookie. The retry then meets the 500, so one call yields two error lines.
        m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath,
                         Reply{.status = 401, .body = "[]", .headers = {{"Set-Cookie", "session=cookie-value-77"}}});
        m_cloud->enqueue("GET", tvtest::FakeFredCloud::patientsPath, Reply{.status = 500, .body = "[]"});
        m_cloud->enqueue("GET", tvtest::FakeFredCloud::scriptsByDispensedDatePath, Reply{.body = "[]", .gzip = true});
        tvtest::LogCapture capture;
        {
            IntegrationManager manager;
            // Written before initialise(), which reads the settings when it builds the
            // configuration.
            tv::settings::open()->setValue(FredNxtSettings::subscriptionKeyKey, subscriptionKey);
            tv::settings::open()->setValue(FredNxtSettings::medicationManagementKeyKey, medicationKey);
            tv::settings::open()->setValue(FredNxtSettings::baseUrlKey, m_cloud->address());
            manager.initialise();
            // The manager's configuration has an empty bearer token, so it is rebuilt with one
            // here; otherwise the search for the token in the log would prove nothing.
            auto withToken = std::make_shared<General>(manager.general->medicationManagementBaseUrl(),
                                                       manager.general->medicationManagementKey(),
                                                       manager.general->tpiBaseUrl(),
                                                       manager.general->subscriptionKey(), bearerToken, 5000, 2);
            ApiPatients job(withToken);
            const auto outcome = patients(&job);
            ApiScripts scripts(manager.general);
            bool scriptsDone = false;
            connect(&scripts, &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalOK, this,
                    [&] { scriptsDone = true; });
            scripts.getScriptsByDispensedDateMedicationManagementApi(QStringLiteral("a"), QStringLiteral("b"), accessKey,
                                                                     QStringLiteral("None"), 0);
            QVERIFY(tvtest::waitUntil([&] { return outcome->done() && scriptsDone; }, 10s));
            QVERIFY(settled());
            QCOMPARE(outcome->error, QNetworkReply::InternalServerError);
        }
        // Removes the whole group, so that the tests after this one see the defaults again.
        tv::settings::open()->remove(QStringLiteral("Integration"));

        QCOMPARE(m_cloud->requests().size(), 3);
        QCOMPARE(m_cloud->requests().first().header("Ocp-Apim-Subscription-Key"), subscriptionKey.toUtf8());
        const QStringList lines = capture.lines();
        QVERIFY(lines.filter(QStringLiteral("-> Error")).size() == 2);
        // This check and the next prove that headers are logged with their values masked. Without
        // them, a log that left headers out would pass the search for secrets just as well.
        QVERIFY(!lines.filter(QStringLiteral("fredapikey : <hidden>")).isEmpty());
        QVERIFY(!lines.filter(QRegularExpression(QStringLiteral("set-cookie.*<hidden>"))).isEmpty());
        for (const QString &secret : {accessKey, subscriptionKey, bearerToken, medicationKey, QStringLiteral("cookie-value-77")})
            QVERIFY2(lines.filter(secret).isEmpty(), qPrintable(lines.filter(secret).join(QLatin1Char('\n'))));
    }

    void theManagerBuildsFromTheDeploymentSettings()
    {
        IntegrationManager manager;
        QVERIFY(!manager.general);
        manager.initialise();
        // A second owner of the first configuration, kept to show that a later initialise()
        // replaces the object and does not alter it.
        const std::shared_ptr<General> defaults = manager.general;
        QVERIFY(defaults);
        QCOMPARE(defaults->timeout(), 300000);
        QCOMPARE(defaults->maxRetries(), 2);
        QVERIFY(defaults->bearerToken().isEmpty());
        const QRegularExpression key(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(key.match(defaults->subscriptionKey()).hasMatch());
        QVERIFY(key.match(defaults->medicationManagementKey()).hasMatch());
        QVERIFY(defaults->subscriptionKey() != defaults->medicationManagementKey());
        QVERIFY(defaults->tpiBaseUrl().startsWith(QStringLiteral("https://")));
        QVERIFY(defaults->tpiBaseUrl().endsWith(QStringLiteral("/tpi")));
        // Cuts the four characters of "/tpi", leaving the scheme and host that both base URLs must
        // share.
        const QString host = defaults->tpiBaseUrl().chopped(4);
        QCOMPARE(defaults->medicationManagementBaseUrl(), host + QStringLiteral("/nxtintegrations/mm/TolvaneIntegration/V1.2"));

        auto settings = tv::settings::open();
        // The trailing slash is deliberate: the result expected below is ".../tpi" with one slash,
        // not two.
        settings->setValue(FredNxtSettings::baseUrlKey, QStringLiteral("http://127.0.0.1:1/"));
        settings->setValue(FredNxtSettings::subscriptionKeyKey, QStringLiteral("00112233445566778899aabbccddeeff"));
        settings->setValue(QStringLiteral("Integration/fredNxtApiEnabled"), true);
        settings->sync();
        // Observes the first configuration without owning it, so its lifetime can be checked as
        // the owners go one by one.
        std::weak_ptr<General> first = manager.general;
        auto job = std::make_unique<ApiPatients>(manager.general);
        manager.initialise();
        QCOMPARE(manager.general->tpiBaseUrl(), QStringLiteral("http://127.0.0.1:1/tpi"));
        QCOMPARE(manager.general->subscriptionKey(), QStringLiteral("00112233445566778899aabbccddeeff"));
        // No value was set for this key, so it falls back to the same default as before.
        QCOMPARE(manager.general->medicationManagementKey(), defaults->medicationManagementKey());
        QCOMPARE(manager.general->timeout(), 300000);
        QCOMPARE(manager.general->maxRetries(), 2);
        QVERIFY(manager.general != defaults);
        QCOMPARE(defaults->tpiBaseUrl(), host + QStringLiteral("/tpi")); // the old one is unchanged

        QVERIFY(!first.expired());
        std::shared_ptr<General>().swap(const_cast<std::shared_ptr<General> &>(defaults));
        QVERIFY(!first.expired()); // the job still holds it
        job.reset();
        // The job was the last owner. A manager that held on to replaced configurations would fail
        // here.
        QVERIFY(first.expired());
        settings->remove(QStringLiteral("Integration"));
    }

    void theManagerPointsJobsAtTheConfiguredCloud()
    {
        tv::settings::open()->setValue(FredNxtSettings::baseUrlKey, m_cloud->address());
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]"});
        IntegrationManager manager;
        manager.initialise();
        ApiPatients job(manager.general);
        const auto outcome = patients(&job);
        QVERIFY(tvtest::waitUntil([&] { return outcome->done(); }, 10s));
        QCOMPARE(outcome->oks, 1);
        // The request reached the fake cloud at the expected path, so the manager derived the
        // service URL from the bare address in the settings.
        QCOMPARE(m_cloud->requests().first().path, tvtest::FakeFredCloud::patientsPath);
        tv::settings::open()->remove(QStringLiteral("Integration"));
    }
};

TV_TEST_MAIN(TestFredJobs)
#include "tst_fredjobs.moc"
