#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestMain.h"
#include "backend/settings/SettingsStore.h"
#include "toolbox/vpk/ApplicationUpdater.h"
#include "toolbox/vpk/CheckForUpdatesTask.h"
#include "toolbox/vpk/StartupUpdater.h"
#include "toolbox/vpkc/vpkc.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <limits>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString packagePath = u"/feed/TolvaneIntegration-1.14.0-full.tar.gz"_s;

// The backend's signals in the order they came, as text.
struct Recorder {
    explicit Recorder(vpk::ApplicationUpdater &backend)
    {
        QObject::connect(&backend, &ApplicationUpdater::busyChanged, &backend,
                         [this](bool busy) { events.append(busy ? u"busy"_s : u"idle"_s); });
        QObject::connect(&backend, &ApplicationUpdater::hasUpdateChanged, &backend,
                         [this](bool has) { events.append(has ? u"has update"_s : u"no update"_s); });
        QObject::connect(&backend, &ApplicationUpdater::updateDetailsChanged, &backend,
                         [this](const QList<SoftwareUpdateDetail> &list) {
                             events.append(u"details %1"_s.arg(list.size()));
                             details = list;
                         });
    }
    QStringList events;
    QList<SoftwareUpdateDetail> details;
};

// Runs a task on the test's own thread and collects what finished carried.
struct TaskResult {
    int finishedCount = 0;
    QString error;
    SoftwareUpdateDetail detail;
};

TaskResult runTask(vpk::CheckForUpdatesTask &task)
{
    TaskResult result;
    QObject::connect(
        &task, &vpk::CheckForUpdatesTask::finished, &task,
        [&](const QString &error, const SoftwareUpdateDetail &detail) {
            ++result.finishedCount;
            result.error = error;
            result.detail = detail;
        },
        Qt::DirectConnection);
    task.run();
    return result;
}

int count(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(text); }));
}

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/packages"_L1;
}

} // namespace

class TestVpkUpdater : public QObject
{
    Q_OBJECT

    tvtest::TestCertificateAuthority m_ca;
    QTemporaryDir m_records;

    vpk::ApplicationUpdater *makeBackend(const QString &feed, QObject *parent)
    {
        auto *backend = new vpk::ApplicationUpdater(feed,
                                                    [](const LaunchOptions &options) {
                                                        return vpk::restartArguments(options, {u"--update"_s});
                                                    },
                                                    parent);
        backend->setProgram(QStringLiteral(TV_RECORD_ARGUMENTS_PATH));
        return backend;
    }

    QString recordFile() const { return m_records.filePath(u"arguments.txt"_s); }
    QStringList recordedArguments() const
    {
        QFile file(recordFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_ca.create(), qPrintable(m_ca.error()));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(m_ca.caCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
        qputenv("TV_RECORD_ARGUMENTS_TO", recordFile().toLocal8Bit());
    }

    void init()
    {
        vpkc::setCurrentVersion("1.13.20");
        QDir(cacheFolder()).removeRecursively();
        QFile::remove(recordFile());
    }

    void checkReportsWhatTheFeedOffers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("download");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("logged");
        const QStringList found{u"busy"_s, u"details 1"_s, u"has update"_s, u"idle"_s};
        QTest::newRow("upgrade, downloaded") << u"1.14.0"_s << true << found << u"Update available: Upgrade to 1.14.0"_s;
        QTest::newRow("upgrade, not downloaded") << u"1.14.0"_s << false << found << u"Upgrade to 1.14.0"_s;
        QTest::newRow("downgrade") << u"1.13.9"_s << true << found << u"Update available: Downgrade to 1.13.9"_s;
        QTest::newRow("no update") << u"1.13.20"_s << true << QStringList{u"busy"_s, u"details 0"_s, u"idle"_s}
                                   << u"No updates available. Application is up to date."_s;
    }
    void checkReportsWhatTheFeedOffers()
    {
        QFETCH(QString, version);
        QFETCH(bool, download);
        QFETCH(QStringList, events);
        QFETCH(QString, logged);
        tvtest::FakeUpdateFeed feed;
        feed.publish(version, "the package");
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(feed.folder(), &owner);
        Recorder recorder(*backend);
        QVERIFY(tvtest::await(backend->check(download)));
        QCOMPARE(recorder.events, events);
        QVERIFY2(count(log.messages(u"tv.vpk"_s), logged) == 1, qPrintable(log.lines().join(u'\n')));
        QCOMPARE(QFile::exists(cacheFolder() + u'/' + feed.fileName()), download && version != "1.13.20"_L1);
        if (!recorder.details.isEmpty()) {
            QCOMPARE(recorder.details.at(0).name, feed.packageId());
            QCOMPARE(recorder.details.at(0).version, version);
            QCOMPARE(recorder.details.at(0).bytes, qint64(11));
        }
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Restarting"_s), 0);
    }

    void aSizeBeyondSigned64BitsIsClamped()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package", "\"18446744073709551615\"");
        vpk::CheckForUpdatesTask task(feed.folder());
        const TaskResult result = runTask(task);
        QCOMPARE(result.error, QString());
        QCOMPARE(result.detail.bytes, std::numeric_limits<qint64>::max());
    }

    // Both end as a failure: the first with the text of the layer, the
    // second after three attempts, leaving nothing in the cache.
    void failuresBecomeTheError_data()
    {
        QTest::addColumn<QString>("feedLocation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("http feed") << u"http://127.0.0.1:9/feed"_s << u"Unsupported feed address"_s
                                   << QStringList{u"Velopack::UpdateManager: Unsupported feed address"_s};
        QTest::newRow("tampered package")
            << QString() << u"does not match the SHA-256"_s
            << QStringList{u"Velopack::UpdateManager::DownloadUpdates:"_s, u"Automatically retry DownloadUpdates"_s,
                           u"Velopack::UpdateManager::DownloadUpdates:"_s, u"Automatically retry DownloadUpdates"_s,
                           u"Velopack::UpdateManager::DownloadUpdates:"_s, u"Abort DownloadUpdates"_s};
    }
    void failuresBecomeTheError()
    {
        QFETCH(QString, feedLocation);
        QFETCH(QString, error);
        QFETCH(QStringList, logged);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package", {}, QByteArray(64, 'a'));
        tvtest::LogCapture log;
        vpk::CheckForUpdatesTask task(feedLocation.isEmpty() ? feed.folder() : feedLocation);
        task.setOption(vpk::CheckForUpdatesTask::Download, true);
        const TaskResult result = runTask(task);
        QCOMPARE(result.finishedCount, 1);
        QVERIFY2(result.error.contains(error), qPrintable(result.error));
        const QStringList warnings = log.lines().filter(u"tv.vpk|warning|"_s);
        QCOMPARE(warnings.size(), logged.size());
        for (int i = 0; i < logged.size(); ++i)
            QVERIFY2(warnings.at(i).contains(logged.at(i)), qPrintable(warnings.at(i)));
        QVERIFY(QDir(cacheFolder()).isEmpty());

        // The backend shows a failure as no update, and keeps nothing of it:
        // the next look (the ten-minute timer's) goes through it all again.
        QObject owner;
        auto *backend = makeBackend(feedLocation.isEmpty() ? feed.folder() : feedLocation, &owner);
        Recorder recorder(*backend);
        for (int look = 1; look <= 2; ++look) {
            log.clear();
            QVERIFY(tvtest::await(backend->check(true)));
            QCOMPARE(log.lines().filter(u"tv.vpk|warning|"_s).size(), logged.size());
        }
        QCOMPARE(recorder.events,
                 (QStringList{u"busy"_s, u"details 0"_s, u"idle"_s, u"busy"_s, u"details 0"_s, u"idle"_s}));
    }

    void aCheckIsRetriedTwice()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        feed.serve(server);
        server.enqueue("GET", u"/feed/releases.json"_s, {.status = 503});
        server.enqueue("GET", u"/feed/releases.json"_s, {.status = 500});
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(server.baseUrl().toString() + u"/feed"_s, &owner);
        Recorder recorder(*backend);
        QVERIFY(tvtest::await(backend->check(false)));
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Automatically retry CheckForUpdates"_s), 2);
        QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 1"_s, u"has update"_s, u"idle"_s}));
    }

    void theLogShowsTheFeedWithoutSecrets()
    {
        tvtest::LogCapture log;
        vpk::CheckForUpdatesTask task(u"https://user:secret@127.0.0.1:9/feed?token=secret"_s);
        runTask(task);
        QVERIFY(log.lines().join(u'\n').contains("Checking source: https://127.0.0.1:9/feed"_L1));
        QVERIFY(!log.lines().join(u'\n').contains("secret"_L1));
    }

    void launchRestartsWithTheRestartArguments_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("update") << u"1.14.0"_s << false << true;
        QTest::newRow("download fails") << u"1.14.0"_s << true << true;
        QTest::newRow("no update") << u"1.13.20"_s << false << false;
    }
    void launchRestartsWithTheRestartArguments()
    {
        QFETCH(QString, version);
        QFETCH(bool, downloadFails);
        QFETCH(bool, restarted);
        tvtest::FakeUpdateFeed feed;
        feed.publish(version, "package", {}, downloadFails ? QByteArray(64, 'a') : QByteArray());
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(feed.folder(), &owner);
        Recorder recorder(*backend);
        LaunchOptions options;
        options.downloadBeforeLaunch = true;
        options.startMinimized = true;
        QVERIFY(tvtest::await(backend->launch(options)));
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Application restarted."_s), restarted ? 1 : 0);
        QCOMPARE(recorder.events.last(), u"idle"_s);
        if (!restarted) {
            QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 0"_s, u"idle"_s}));
            return;
        }
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Abort DownloadUpdates"_s), downloadFails ? 1 : 0);
        QVERIFY(tvtest::waitUntil([&] { return QFile::exists(recordFile()); }, 30s));
        QCOMPARE(recordedArguments(), (QStringList{u"--update"_s, u"--minimized"_s}));
    }

    void launchHandsTheInstanceOverFirst_data()
    {
        QTest::addColumn<bool>("startable");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("started") << true << QStringList{u"hand over, nothing started yet"_s, u"started"_s};
        QTest::newRow("start fails") << false << QStringList{u"hand over, nothing started yet"_s, u"reclaim"_s};
    }
    // The program hands what its successor takes over (the single instance)
    // on its own thread before the successor starts, names the successor's
    // process once it runs, and takes the hand-over back when the start
    // fails; otherwise the new process would find this one still running,
    // bring it forward and end without updating. The successor learns from
    // its environment that it takes this program's place.
    void launchHandsTheInstanceOverFirst()
    {
        QFETCH(bool, startable);
        QFETCH(QStringList, steps);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(feed.folder(), &owner);
        if (!startable)
            backend->setProgram(m_records.filePath(u"missing/program"_s));
        qputenv("TV_RECORD_VARIABLE", vpk::relaunchVariable);
        const auto unset = qScopeGuard([] { qunsetenv("TV_RECORD_VARIABLE"); });
        QStringList done;
        bool onOwnThread = true;
        qint64 successor = 0;
        backend->setRestartHandover(
            [&] {
                onOwnThread &= QThread::currentThread() == owner.thread();
                const bool started = QFile::exists(recordFile())
                    || count(log.messages(u"tv.vpk"_s), u"Application restarted."_s) > 0;
                done << (started ? u"hand over, already started"_s : u"hand over, nothing started yet"_s);
            },
            [&](qint64 processId) {
                onOwnThread &= QThread::currentThread() == owner.thread();
                successor = processId;
                done << u"started"_s;
            },
            [&] {
                onOwnThread &= QThread::currentThread() == owner.thread();
                done << u"reclaim"_s;
            });
        QVERIFY(tvtest::await(backend->launch({})));
        QCOMPARE(done, steps);
        QVERIFY(onOwnThread);
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Failed to restart application."_s), startable ? 0 : 1);
        if (startable) {
            QVERIFY(successor > 0);
            QVERIFY(tvtest::waitUntil([&] { return QFile::exists(recordFile()); }, 30s));
            QCOMPARE(recordedArguments(), (QStringList{QString::fromLatin1(vpk::relaunchVariable) + u"=1"_s,
                                                       u"--update"_s}));
        }
    }

    void anOperationDuringAnotherEndsWithIt_data()
    {
        QTest::addColumn<bool>("launchFirst");
        QTest::newRow("check during a launch") << true;
        QTest::newRow("launch during a check") << false;
    }
    void anOperationDuringAnotherEndsWithIt()
    {
        QFETCH(bool, launchFirst);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(feed.folder(), &owner);
        Recorder recorder(*backend);
        QCoro::Task<void> first = launchFirst ? backend->launch({}) : backend->check(false);
        QCoro::Task<void> second = launchFirst ? backend->check(false) : backend->launch({});
        QVERIFY(tvtest::await(std::move(second)));
        QVERIFY(tvtest::await(std::move(first)));
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Starting update check..."_s), 1);
        QCOMPARE(count(log.messages(u"tv.vpk"_s), u"Restarting application..."_s), launchFirst ? 1 : 0);
        QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 1"_s, u"has update"_s, u"idle"_s}));
    }

    void leavingTheApplicationStopsBetweenDownloadAttempts()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen(m_ca.serverConfiguration()));
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        feed.serve(server);
        server.enqueue("GET", packagePath, {.status = 500, .delay = 2000ms});
        tvtest::LogCapture log;
        QObject owner;
        auto *backend = makeBackend(server.baseUrl().toString() + u"/feed"_s, &owner);
        Recorder recorder(*backend);
        QCoro::Task<void> check = backend->check(true);
        QVERIFY(tvtest::waitUntil([&] { return server.inFlight() > 0; }, 30s));
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QVERIFY(tvtest::await(std::move(check), 30s));
        const QStringList messages = log.messages(u"tv.vpk"_s);
        QCOMPARE(count(messages, u"Velopack::UpdateManager::DownloadUpdates:"_s), 1);
        QCOMPARE(count(messages, u"Abort DownloadUpdates"_s), 0);
        QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 0"_s, u"idle"_s}));

        // What finished carries then (a local feed: this thread serves none
        // while it waits).
        vpk::CheckForUpdatesTask task(feed.folder());
        task.setOption(vpk::CheckForUpdatesTask::Download, true);
        TaskResult result;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            QThread::currentThread()->requestInterruption();
            result = runTask(task);
        }));
        thread->start();
        QVERIFY(thread->wait(30000));
        QCOMPARE(result.finishedCount, 1);
        QCOMPARE(result.error, u"Thread interrupted"_s);
        QCOMPARE(result.detail.version, u"1.14.0"_s);
    }

    void restartArgumentsKeepOneOfEach_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("startMinimized");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("minimised, both given") << QStringList{u"--minimized"_s, u"--update"_s} << true
                                               << QStringList{u"--minimized"_s, u"--update"_s};
        QTest::newRow("minimised, none given") << QStringList{} << true << QStringList{u"--update"_s, u"--minimized"_s};
        QTest::newRow("shown") << QStringList{u"--minimized"_s, u"-x"_s, u"--minimized"_s} << false
                               << QStringList{u"-x"_s, u"--update"_s};
        QTest::newRow("letter case counts") << QStringList{u"--UPDATE"_s, u"--Minimized"_s} << false
                                            << QStringList{u"--UPDATE"_s, u"--Minimized"_s, u"--update"_s};
    }
    void restartArgumentsKeepOneOfEach()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, startMinimized);
        QFETCH(QStringList, expected);
        LaunchOptions options;
        options.startMinimized = startMinimized;
        QCOMPARE(vpk::restartArguments(options, arguments), expected);
    }

    void theProgramPathIsNoRestartArgument()
    {
        const QStringList arguments = vpk::restartArguments({});
        QVERIFY(!arguments.contains(QCoreApplication::applicationFilePath()));
        QCOMPARE(arguments, QCoreApplication::arguments().mid(1) + QStringList{u"--update"_s});
    }

    void theFeedComesFromTheSettings()
    {
        auto settings = tv::settings::open();
        settings->remove(u"Velopack_TI_Source"_s);
        settings->sync();
        std::unique_ptr<ApplicationUpdater> backend(createApplicationUpdater());
        QCOMPARE(static_cast<vpk::ApplicationUpdater *>(backend.get())->feedLocation(),
                 u"https://releases.tolvane.com.au/integration/nightly"_s);
        settings->setValue(u"Velopack_TI_Source"_s, u"/srv/updates/Tolvane Integration"_s);
        settings->sync();
        backend.reset(createApplicationUpdater());
        QCOMPARE(static_cast<vpk::ApplicationUpdater *>(backend.get())->feedLocation(),
                 u"/srv/updates/Tolvane Integration"_s);
    }
};

TV_TEST_MAIN(TestVpkUpdater)
#include "tst_vpkupdater.moc"
