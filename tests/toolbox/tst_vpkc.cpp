#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/FullFolder.h"
#include "tests/support/Gzip.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TarArchive.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestMain.h"
#include "tests/support/ThreadHold.h"
#include "toolbox/vpkc/FailedUpdates.h"
#include "toolbox/vpkc/PackageArchive.h"
#include "toolbox/vpkc/ProcessStamp.h"
#include "toolbox/vpkc/UpdateApplier.h"
#include "toolbox/vpkc/UpdateJournal.h"
#include "toolbox/vpkc/vpkc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString lastError()
{
    const size_t length = vpkc_get_last_error(nullptr, 0);
    QByteArray buffer(qsizetype(length), '\0');
    vpkc_get_last_error(buffer.data(), length);
    return QString::fromUtf8(buffer.constData());
}

struct ManagerDeleter {
    void operator()(vpkc_update_manager_t *manager) const { vpkc_free_update_manager(manager); }
};
using Manager = std::unique_ptr<vpkc_update_manager_t, ManagerDeleter>;

Manager manager(const QString &address)
{
    vpkc_update_manager_t *handle = nullptr;
    if (!vpkc_new_update_manager(address.toUtf8().constData(), nullptr, nullptr, &handle))
        return nullptr;
    return Manager(handle);
}

QString cachedPackage(const QString &fileName)
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/packages/"_L1 + fileName;
}

// One check that must find an update; the description is freed afterwards.
struct Check {
    int16_t status = -1;
    vpkc_update_info_t info{};
    ~Check() { vpkc_free_update_info(&info); }
};

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString applyLog()
{
    return readAll(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/apply-update.log"_L1);
}

// Where the helper keeps the update's journal and the records of failed
// updates: the program's cache folder.
QString records()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString journalFile()
{
    return vpkc::UpdateApplier::journalFile(records());
}

// The mark of a package kept back, as every version since 1.13.20 reads it.
QString rolledBackMark()
{
    return records() + "/rolled-back"_L1;
}

QString keptBack()
{
    return QString::fromStdString(vpkc::keptBackUpdate());
}

// Waits until the helper that the last hand-over started has ended.
bool helperEnded()
{
    return QTest::qWaitFor([] { return vpkc::ProcessStamp::of(vpkc::helperProcessId()).isEmpty(); }, 60000);
}

// Bytes that gzip cannot make smaller, the same on every run.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / qsizetype(sizeof(quint32)));
    return bytes;
}

// The bytes of all files below `folder`.
qint64 bytesBelow(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        bytes += files.nextFileInfo().size();
    return bytes;
}

// The journal of an update of the install, as a helper that has gone left
// it: its arguments restart "bin/program" there and log to `log`.
vpkc::UpdateJournal::Entry leftBy(const QString &install, const QString &log)
{
    vpkc::UpdateApplier applier;
    applier.processId = 1;
    applier.exitTimeoutMs = 1000;
    applier.package = install + ".tar.gz"_L1;
    applier.sha256 = QString(64, u'a');
    applier.installFolder = install;
    applier.restart = true;
    applier.program = install + "/bin/program"_L1;
    applier.workingDirectory = install;
    applier.logFile = log;
    applier.recordsFolder = records();
    vpkc::UpdateJournal::Entry entry;
    entry.helperArguments = applier.toArguments();
    return entry;
}

// An installed program in a folder of its own ("install" in a scratch
// folder), a process standing in for the running program (it ends when its
// input closes) and a feed offering a package that replaces the install.
// The package's program records how it was started.
class ApplyBed
{
public:
    // With `recorderInstalled` the old install's program is the recorder
    // too, so that a rolled-back update is seen to start it. With `diskBytes`
    // the scratch folder is a disk of that size, which the install is on.
    // The running program is `cat` unless a shell script is given.
    explicit ApplyBed(bool recorderInstalled = false, qint64 diskBytes = 0, const QString &standIn = {})
    {
        if (diskBytes > 0)
            m_disk.emplace(m_root.path(), diskBytes);
        QDir(m_root.path()).mkpath(u"install/bin"_s);
        write(folder() + "/bin/program"_L1, recorderInstalled ? recorder() : QByteArray("old program"));
        QFile::setPermissions(folder() + "/bin/program"_L1, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(folder() + "/old-only.txt"_L1, "old");
        if (standIn.isEmpty())
            m_program.start(u"cat"_s, {});
        else
            m_program.start(u"sh"_s, {u"-c"_s, standIn});
        qputenv("TV_RECORD_ARGUMENTS_TO", recordFile().toLocal8Bit());
        qputenv("TV_RECORD_VARIABLE", "VELOPACK_RESTART");
    }
    ~ApplyBed()
    {
        vpkc::setApplyTarget({});
        m_program.kill();
        m_program.waitForFinished(30000);
    }

    static QByteArray recorder()
    {
        QFile recorder(QStringLiteral(TV_RECORD_ARGUMENTS_PATH));
        recorder.open(QIODevice::ReadOnly);
        return recorder.readAll();
    }

    // The new release; its program is the recorder unless `program` is given.
    static tvtest::TarArchive newRelease(const QByteArray &program = recorder(), int mode = 0755)
    {
        tvtest::TarArchive archive;
        archive.addDirectory(u"bin/"_s);
        archive.addFile(u"bin/program"_s, program, mode);
        archive.addFile(u"share/readme.txt"_s, "new");
        return archive;
    }

    // Publishes and downloads `package`; then hands it over with `timeoutMs`
    // for the program to end, `startTimeoutMs` for the new one to say it has
    // started, `unpackedLimit` as the bound on what it unpacks to and
    // `outcomeWaitMs` as a start meanwhile's for the update's outcome.
    bool handOver(const QByteArray &package, const QStringList &arguments, int timeoutMs = 60000,
                  int startTimeoutMs = 60000, qint64 unpackedLimit = 0, bool restart = true, int outcomeWaitMs = 0)
    {
        if (!m_program.waitForStarted(30000))
            return false;
        m_feed.publish(u"1.14.0"_s, package);
        const Manager m = manager(m_feed.folder());
        if (!m || vpkc_check_for_updates(m.get(), &m_check.info) != 0
            || !vpkc_download_updates(m.get(), &m_check.info, nullptr, nullptr))
            return false;
        vpkc::setApplyTarget({.helper = TV_APPLY_UPDATE_PATH,
                              .installFolder = folder().toStdString(),
                              .program = (folder() + "/bin/program"_L1).toStdString(),
                              .processId = m_program.processId(),
                              .exitTimeoutMs = timeoutMs,
                              .startTimeoutMs = startTimeoutMs,
                              .unpackedLimit = unpackedLimit,
                              .outcomeWaitMs = outcomeWaitMs});
        return handOverAgain(arguments, restart);
    }

    // Hands the package checked and downloaded last over once more.
    bool handOverAgain(const QStringList &arguments, bool restart = true)
    {
        const Manager m = manager(m_feed.folder());
        QList<QByteArray> utf8;
        for (const QString &argument : arguments)
            utf8.append(argument.toUtf8());
        QList<const char *> argv;
        for (const QByteArray &argument : std::as_const(utf8))
            argv.append(argument.constData());
        return vpkc_wait_exit_then_apply_updates(m.get(), &m_check.info.TargetFullRelease, true, restart,
                                                 argv.data(), size_t(argv.size()));
    }

    void endProgram()
    {
        m_program.closeWriteChannel();
        m_program.waitForFinished(30000);
    }
    // Whether the running program has ended (by itself or made to).
    bool programEnded() const { return m_program.state() == QProcess::NotRunning; }

    // Empty when the install is where it was asked to be; else why not.
    QString setUpError() const
    {
        return m_disk && !m_disk->isMounted() ? m_disk->errorString() : QString();
    }
    QString folder() const { return m_root.filePath(u"install"_s); }
    QString root() const { return m_root.path(); }
    // Beside the scratch folder, which may be a full disk or read-only.
    QString recordFile() const { return m_records.filePath(u"record.txt"_s); }
    QString cachedPackage() const { return ::cachedPackage(m_feed.fileName()); }
    QString feedFolder() const { return m_feed.folder(); }
    // A newer release in the feed, in the place of the one handed over.
    void publish(const QString &version, const QByteArray &package) { m_feed.publish(version, package); }
    bool oldInstallIntact() const
    {
        return readAll(folder() + "/bin/program"_L1) == "old program"_L1 && QFile::exists(folder() + "/old-only.txt"_L1);
    }
    bool oldRecorderInstalled() const
    {
        QFile program(folder() + "/bin/program"_L1);
        return program.open(QIODevice::ReadOnly) && program.readAll() == recorder()
               && QFile::exists(folder() + "/old-only.txt"_L1) && !QFile::exists(folder() + "/share/readme.txt"_L1);
    }
    // What is left beside the install folder.
    QStringList leftovers() const
    {
        QStringList entries = QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.removeAll(u"install"_s);
        return entries;
    }

    static void write(const QString &path, const QByteArray &content)
    {
        QSaveFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QVERIFY(file.commit());
    }

private:
    QTemporaryDir m_records;
    QTemporaryDir m_root;
    std::optional<tvtest::FullFolder> m_disk; // unmounted before m_root is removed
    QProcess m_program;
    tvtest::FakeUpdateFeed m_feed;
    Check m_check;
};

// What keeps a handed-over update from the install before it would change
// places with it: the program does not end when it should (and ends once
// the helper tells it to, or only once forced), the package changed since
// the download, holds an entry the helper refuses or is gone, the disk is
// full, the folder beside the install cannot be written, or the install
// folder cannot move (a mount point).
enum class Failure { EndsOnceTold, EndsOnceForced, PackageChanged, PackageRefused, PackageGone, DiskFull, NotWritable,
                     NoExchange };

// Where the helper is stopped for good (a power cut, or killed) before the
// next start finds the update: waiting for the program to end, unpacking the
// package, with the folders exchanged and the updated program held before it
// says it started (gone, or alive and failing later), with the update
// confirmed by its program, or once it found that it could not put the
// previous install back (the install's parent read-only).
enum class Left { HandedOver, Unpacking, Exchanged, ProgramAlive, Confirmed, ReadOnlyParent };

// Where the helper is when a start of the install meets its update, the
// updated program in the install's place and held before it says it
// started: exchanged, past the bound of the start's wait; or rolling back,
// held as it puts the previous install back, which goes back or, the
// install's parent read-only, cannot.
enum class Meanwhile { PastTheBound, RollingBack, RollingBackReadOnly };

// A feed on loopback over HTTPS offering 1.14.0, its certificate issued by
// a certificate authority of its own. trust() makes the default TLS
// configuration trust that authority until the object goes.
class HttpsFeed
{
public:
    ~HttpsFeed()
    {
        if (m_previous)
            QSslConfiguration::setDefaultConfiguration(*m_previous);
    }

    // Empty once it serves; else why not.
    QString start()
    {
        if (!m_ca.create())
            return m_ca.error();
        if (!server.listen(m_ca.serverConfiguration()))
            return u"the server does not listen"_s;
        feed.publish(u"1.14.0"_s, "package over https");
        feed.serve(server);
        return {};
    }

    void trust()
    {
        m_previous = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = *m_previous;
        trusting.addCaCertificate(m_ca.caCertificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }

    QString address() const { return server.baseUrl().toString() + tvtest::FakeUpdateFeed::path(); }
    QString packagePath() const { return tvtest::FakeUpdateFeed::path() + u'/' + feed.fileName(); }

    tvtest::FakeHttpServer server;
    tvtest::FakeUpdateFeed feed;

private:
    tvtest::TestCertificateAuthority m_ca;
    std::optional<QSslConfiguration> m_previous;
};

} // namespace

class TestVpkc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        vpkc::setCurrentVersion("1.13.20");
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    }

    void onlyLocalFoldersAndHttpsAreFeeds_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("absolute path") << u"/srv/feed"_s << true;
        QTest::newRow("file url") << u"file:///srv/feed"_s << true;
        QTest::newRow("https") << u"https://releases.example.com/nightly"_s << true;
        QTest::newRow("http") << u"http://releases.example.com/nightly"_s << false;
        QTest::newRow("ftp") << u"ftp://releases.example.com/nightly"_s << false;
        QTest::newRow("relative path") << u"feed/nightly"_s << false;
        QTest::newRow("https without host") << u"https:///nightly"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void onlyLocalFoldersAndHttpsAreFeeds()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        QCOMPARE(bool(manager(address)), accepted);
        if (!accepted)
            QVERIFY(lastError().startsWith("Unsupported feed address"_L1));
    }

    void checkComparesTheFeedWithTheRunningVersion_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("downgrade");
        QTest::newRow("same") << u"1.13.20"_s << 1 << false;
        QTest::newRow("newer") << u"1.14.0"_s << 0 << false;
        QTest::newRow("newer by number, not by text") << u"1.13.100"_s << 0 << false;
        QTest::newRow("older") << u"1.13.9"_s << 0 << true;
    }
    void checkComparesTheFeedWithTheRunningVersion()
    {
        QFETCH(QString, version);
        QFETCH(int, status);
        QFETCH(bool, downgrade);
        tvtest::FakeUpdateFeed feed;
        feed.publish(version, "package");
        const Manager m = manager(feed.folder());
        QVERIFY(m);
        Check check;
        check.status = vpkc_check_for_updates(m.get(), &check.info);
        QCOMPARE(int(check.status), status);
        if (status != 0)
            return;
        QCOMPARE(check.info.IsDowngrade, downgrade);
        QCOMPARE(QString::fromUtf8(check.info.TargetFullRelease.Version), version);
        QCOMPARE(QString::fromUtf8(check.info.TargetFullRelease.PackageId), feed.packageId());
        QCOMPARE(check.info.TargetFullRelease.Size, uint64_t(7));
    }

    void sizesBeyondJsonNumbersTravelAsText()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package", "\"18446744073709551615\"");
        const Manager m = manager(feed.folder());
        Check check;
        check.status = vpkc_check_for_updates(m.get(), &check.info);
        QCOMPARE(check.status, int16_t(0));
        QCOMPARE(check.info.TargetFullRelease.Size, std::numeric_limits<uint64_t>::max());
    }

    void badFeedsFailTheCheck_data()
    {
        QTest::addColumn<QByteArray>("document");
        const QJsonObject valid{{u"packageId"_s, u"p"_s}, {u"version"_s, u"2.0"_s}, {u"fileName"_s, u"p.nupkg"_s},
                                {u"size"_s, 1}, {u"sha256"_s, QString(64, u'a')}};
        const auto with = [&](const QString &key, const QJsonValue &value) {
            QJsonObject feed = valid;
            if (value.isUndefined())
                feed.remove(key);
            else
                feed.insert(key, value);
            return QJsonDocument(feed).toJson();
        };
        QTest::newRow("not json") << QByteArray("<html>feed</html>");
        QTest::newRow("no version") << with(u"version"_s, QJsonValue::Undefined);
        QTest::newRow("file name with a path") << with(u"fileName"_s, u"../p.nupkg"_s);
        QTest::newRow("short sha") << with(u"sha256"_s, u"abc"_s);
        // Cut at the NUL, these would offer another package or version than
        // the one checked.
        QTest::newRow("NUL in the package id") << with(u"packageId"_s, u"\0p"_s);
        QTest::newRow("NUL in the version") << with(u"version"_s, u"2.0\0x"_s);
        QTest::newRow("negative size") << with(u"size"_s, -1);
        QTest::newRow("fractional size") << with(u"size"_s, 1.5);
    }
    void badFeedsFailTheCheck()
    {
        QFETCH(QByteArray, document);
        tvtest::FakeUpdateFeed feed;
        feed.setDocument(document);
        const Manager m = manager(feed.folder());
        Check check;
        check.status = vpkc_check_for_updates(m.get(), &check.info);
        QCOMPARE(check.status, int16_t(-1));
        QVERIFY2(lastError().contains("not a valid release feed"_L1), qPrintable(lastError()));
    }

    void aMissingFeedFailsTheCheck()
    {
        const Manager m = manager(QDir::tempPath() + "/no-such-feed"_L1);
        Check check;
        QCOMPARE(vpkc_check_for_updates(m.get(), &check.info), int16_t(-1));
        QVERIFY(lastError().contains("releases.json"_L1));
    }

    // Progress comes on the calling thread, or, as a library that works on
    // threads of its own may report it, on another one while the caller waits.
    void downloadStoresTheVerifiedPackageWithProgress_data()
    {
        QTest::addColumn<bool>("otherThread");
        QTest::newRow("calling thread") << false;
        QTest::newRow("another thread") << true;
    }
    void downloadStoresTheVerifiedPackageWithProgress()
    {
        QFETCH(bool, otherThread);
        vpkc::setProgressFromOtherThread(otherThread);
        const auto restore = qScopeGuard([] { vpkc::setProgressFromOtherThread(false); });
        tvtest::FakeUpdateFeed feed;
        feed.publishLarge(u"1.14.0"_s, 3 * 1024 * 1024 + 17);
        const Manager m = manager(feed.folder());
        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        struct Reports {
            QList<int> percents;
            QList<QThread *> threads;
        } reports;
        QVERIFY2(vpkc_download_updates(m.get(), &check.info,
                                       [](void *data, size_t percent) {
                                           auto *reports = static_cast<Reports *>(data);
                                           reports->percents.append(int(percent));
                                           reports->threads.append(QThread::currentThread());
                                       },
                                       &reports),
                 qPrintable(lastError()));
        const QList<int> &progress = reports.percents;
        QCOMPARE(reports.threads.count(QThread::currentThread()), otherThread ? 0 : reports.threads.size());
        QCOMPARE(progress.first(), 0);
        QCOMPARE(progress.last(), 100);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
        QFile stored(cachedPackage(feed.fileName()));
        QFile published(feed.packagePath());
        QVERIFY(stored.open(QIODevice::ReadOnly) && published.open(QIODevice::ReadOnly));
        QCOMPARE(stored.size(), published.size());
        QVERIFY(stored.readAll() == published.readAll());
    }

    // The feed describes one package; the folder holds another.
    void aPackageThatDoesNotMatchIsNotKept_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::addColumn<QByteArray>("sha256");
        QTest::addColumn<QString>("error");
        const QByteArray otherSha = QCryptographicHash::hash("tampered", QCryptographicHash::Sha256).toHex();
        QTest::newRow("tampered") << QByteArray() << otherSha << u"does not match the SHA-256"_s;
        QTest::newRow("cut short") << QByteArray("9") << QByteArray() << u"has 7 bytes, the feed says 9"_s;
        QTest::newRow("longer than described") << QByteArray("5") << QByteArray() << u"larger than expected"_s;
    }
    void aPackageThatDoesNotMatchIsNotKept()
    {
        QFETCH(QByteArray, size);
        QFETCH(QByteArray, sha256);
        QFETCH(QString, error);
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package", size, sha256);
        const Manager m = manager(feed.folder());
        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        QVERIFY(!vpkc_download_updates(m.get(), &check.info, nullptr, nullptr));
        QVERIFY2(lastError().contains(error), qPrintable(lastError()));
        QVERIFY(QDir(cachedPackage({})).isEmpty());
    }

    void theLastErrorIsKeptPerThread()
    {
        QVERIFY(!manager(u"http://example.com"_s));
        const QString mine = lastError();
        QString theirs;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            manager(u"/srv/feed"_s); // succeeds: leaves this thread's text empty
            theirs = lastError();
        }));
        thread->start();
        QVERIFY(thread->wait(30000));
        QVERIFY(theirs.isEmpty());
        QCOMPARE(lastError(), mine);

        char small[9];
        QCOMPARE(vpkc_get_last_error(small, sizeof small), size_t(mine.toUtf8().size() + 1));
        QCOMPARE(QByteArray(small), mine.toUtf8().left(8));
    }

    // A program whose helper no longer listens says that it started into a
    // pipe nobody reads: it runs on (the write's SIGPIPE would end it), with
    // its signal mask as it was and no SIGPIPE left pending, and the pipe is
    // closed, with SIGPIPE blocked before or not.
    void aWordNobodyHearsLeavesTheProgramAsItWas_data()
    {
        QTest::addColumn<bool>("blockedBefore");
        QTest::newRow("SIGPIPE not blocked") << false;
        QTest::newRow("SIGPIPE blocked") << true;
    }
    void aWordNobodyHearsLeavesTheProgramAsItWas()
    {
        QFETCH(bool, blockedBefore);
        sigset_t brokenPipe;
        sigset_t previousMask;
        ::sigemptyset(&brokenPipe);
        ::sigaddset(&brokenPipe, SIGPIPE);
        sigset_t none;
        ::sigemptyset(&none);
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, blockedBefore ? &brokenPipe : &none, &previousMask), 0);
        const auto restore = qScopeGuard([&] { ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr); });
        sigset_t before;
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);

        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        ::close(pipe[0]);
        qputenv(vpkc::UpdateApplier::startedVariable, QByteArray::number(pipe[1]));
        vpkc::reportStarted();

        QVERIFY(!qEnvironmentVariableIsSet(vpkc::UpdateApplier::startedVariable));
        QCOMPARE(::fcntl(pipe[1], F_GETFD), -1);
        sigset_t after;
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        for (int signal = 1; signal < NSIG; ++signal)
            QCOMPARE(::sigismember(&after, signal), ::sigismember(&before, signal));
        sigset_t pending;
        QCOMPARE(::sigpending(&pending), 0);
        QCOMPARE(::sigismember(&pending, SIGPIPE), 0);
    }

    void httpsFeedsAreFetchedWithCertificateChecks()
    {
        HttpsFeed https;
        const QString failed = https.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        {
            // Not trusted yet: the check fails and nothing is offered.
            const Manager m = manager(https.address());
            Check check;
            QCOMPARE(vpkc_check_for_updates(m.get(), &check.info), int16_t(-1));
            QVERIFY2(lastError().contains("SSL"_L1, Qt::CaseInsensitive), qPrintable(lastError()));
        }

        https.trust();
        const Manager m = manager(https.address());
        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        QVERIFY2(vpkc_download_updates(m.get(), &check.info, nullptr, nullptr), qPrintable(lastError()));
        QFile stored(cachedPackage(https.feed.fileName()));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray("package over https"));

        // A server that fails the package leaves nothing behind.
        QVERIFY(QFile::remove(stored.fileName()));
        https.server.enqueue("GET", https.packagePath(), {.status = 500, .body = "oops"});
        QVERIFY(!vpkc_download_updates(m.get(), &check.info, nullptr, nullptr));
        QVERIFY2(lastError().contains("HTTP status 500"_L1), qPrintable(lastError()));
        QVERIFY(!QFile::exists(stored.fileName()));
    }

    // A feed that takes the request and never answers, for the feed
    // document and for the package: each fetch gives up once nothing has
    // arrived for the transfer time-out and says so, naming the address,
    // instead of Qt's "Operation canceled". The time-out runs from the
    // request's start, the TLS handshake included, so it leaves a loaded
    // machine room for the handshake: the server must have been asked.
    void aFeedThatNeverAnswersTimesOutNamingTheAddress()
    {
        HttpsFeed https;
        const QString failed = https.start();
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        https.trust();
        vpkc::setTransferTimeout(2500ms);
        const auto restore = qScopeGuard([] { vpkc::setTransferTimeout(0ms); });
        const auto asked = [&https](const QString &path) {
            const auto requests = https.server.requests();
            return int(std::count_if(requests.cbegin(), requests.cend(),
                                     [&path](const tvtest::FakeHttpServer::Request &request) { return request.path == path; }));
        };

        const Manager m = manager(https.address());
        const QString feedPath = tvtest::FakeUpdateFeed::path() + u"/releases.json"_s;
        https.server.enqueue("GET", feedPath, {.stall = true});
        Check stalled;
        QCOMPARE(vpkc_check_for_updates(m.get(), &stalled.info), int16_t(-1));
        QCOMPARE(lastError(),
                 u"Cannot fetch %1/releases.json: timed out, nothing received for 2500 ms"_s.arg(https.address()));
        QCOMPARE(asked(feedPath), 1);

        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        https.server.enqueue("GET", https.packagePath(), {.stall = true});
        QVERIFY(!vpkc_download_updates(m.get(), &check.info, nullptr, nullptr));
        QCOMPARE(lastError(), u"Cannot fetch %1/%2: timed out, nothing received for 2500 ms"_s.arg(
                                  https.address(), https.feed.fileName()));
        QCOMPARE(asked(https.packagePath()), 1);
        QVERIFY(!QFile::exists(cachedPackage(https.feed.fileName())));
    }

    void anAppliedUpdateReplacesTheInstallAndRestarts()
    {
        ApplyBed bed;
        QVERIFY2(bed.handOver(ApplyBed::newRelease().gzipped(),
                              {u"/opt/tolvane/tolvane-integration"_s, u"--minimized"_s, u"two words"_s, u"--update"_s}),
                 qPrintable(lastError()));
        QVERIFY(bed.oldInstallIntact()); // the program has not ended yet
        bed.endProgram();

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bed.recordFile()), 30000);
        QCOMPARE(readAll(bed.recordFile()), u"VELOPACK_RESTART=true\n--minimized\ntwo words\n--update\n"_s);
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Started"_L1), qPrintable(applyLog()), 30000);
        QVERIFY2(applyLog().contains(" to end (silent update)\n"_L1), qPrintable(applyLog()));
        QCOMPARE(readAll(bed.folder() + "/share/readme.txt"_L1), u"new"_s);
        QVERIFY(!QFile::exists(bed.folder() + "/old-only.txt"_L1));
        QCOMPARE(QFileInfo(bed.folder()).permissions() & QFile::ExeOther, QFile::ExeOther);
        QCOMPARE(bed.leftovers(), QStringList());
    }

    // The packing command of the README, "tar --format=ustar -czf p.tar.gz
    // -C install .", names the folder itself "./" and everything below it
    // "./...": such a package installs like any other.
    void aPackageTarMadeFromItsFolderInstalls()
    {
        ApplyBed bed;
        QTemporaryDir release;
        QVERIFY(QDir(release.path()).mkpath(u"bin"_s) && QDir(release.path()).mkpath(u"share"_s));
        ApplyBed::write(release.filePath(u"bin/program"_s), ApplyBed::recorder());
        QVERIFY(QFile::setPermissions(release.filePath(u"bin/program"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ApplyBed::write(release.filePath(u"share/readme.txt"_s), "new");
        QTemporaryDir packed;
        const QString package = packed.filePath(u"p.tar.gz"_s);
        QProcess tar;
        tar.start(u"tar"_s, {u"--format=ustar"_s, u"-czf"_s, package, u"-C"_s, release.path(), u"."_s});
        QVERIFY(tar.waitForFinished(30000));
        QCOMPARE(tar.exitCode(), 0);
        QFile packageFile(package);
        QVERIFY(packageFile.open(QIODevice::ReadOnly));

        QVERIFY2(bed.handOver(packageFile.readAll(), {u"program"_s, u"--minimized"_s}), qPrintable(lastError()));
        bed.endProgram();
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Started"_L1), qPrintable(applyLog()), 30000);
        QCOMPARE(readAll(bed.recordFile()), u"VELOPACK_RESTART=true\n--minimized\n"_s);
        QCOMPARE(readAll(bed.folder() + "/share/readme.txt"_L1), u"new"_s);
        QVERIFY(!QFile::exists(bed.folder() + "/old-only.txt"_L1));
        QCOMPARE(bed.leftovers(), QStringList());
    }

    // The package is hashed in the one reading that copies it, and only that
    // copy is unpacked: bytes changed after the file was opened are caught,
    // and a file put in its place by name is never read.
    void theBytesUnpackedAreTheBytesChecked_data()
    {
        QTest::addColumn<bool>("inPlace"); // changed in the open file, or another file renamed over it
        QTest::addColumn<QString>("error");
        QTest::newRow("changed in place after opening") << true << u"does not match the SHA-256 of the feed"_s;
        QTest::newRow("replaced by name after opening") << false << QString();
    }
    void theBytesUnpackedAreTheBytesChecked()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, error);
        QTemporaryDir scratch;
        const QByteArray verified = ApplyBed::newRelease().gzipped();
        tvtest::TarArchive other = ApplyBed::newRelease(QByteArray("#!/bin/sh\nexit 0\n"));
        other.addFile(u"share/planted.txt"_s, "planted");
        QByteArray swapped = other.gzipped();
        const QString path = scratch.filePath(u"package.tar.gz"_s);
        ApplyBed::write(path, verified);

        QFile opened(path);
        QVERIFY(opened.open(QIODevice::ReadOnly));
        if (inPlace) {
            swapped = swapped.leftJustified(verified.size(), '\0', true);
            QFile same(path);
            QVERIFY(same.open(QIODevice::ReadWrite));
            QCOMPARE(same.write(swapped), qint64(swapped.size()));
            same.close();
        } else {
            ApplyBed::write(path, swapped);
        }
        QVERIFY(QDir(scratch.path()).mkpath(u"into"_s));
        const QString result =
            vpkc::PackageArchive(&opened, path)
                .unpackInto(scratch.filePath(u"into"_s),
                            QCryptographicHash::hash(verified, QCryptographicHash::Sha256).toHex());
        if (!error.isEmpty()) {
            QVERIFY2(result.contains(error), qPrintable(result));
            return;
        }
        QCOMPARE(result, QString());
        QCOMPARE(readAll(scratch.filePath(u"into/share/readme.txt"_s)), u"new"_s);
        QVERIFY(!QFile::exists(scratch.filePath(u"into/share/planted.txt"_s)));
    }

    // A package is hashed whole before anything of it is unpacked, and what
    // it unpacks to is bounded. The folder is the helper's staging folder: a
    // package that does not match writes not one byte there; one past the
    // bound writes no more than the bound, and an entry that would pass it is
    // not made at all. Beside the folder nothing is left either way.
    void aPackageIsHashedWholeBeforeAByteIsUnpacked_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("matches"); // the SHA-256 given is the package's own
        QTest::addColumn<qint64>("limit"); // 0: the package's own bound
        QTest::addColumn<QString>("error"); // empty: unpacked
        QTest::addColumn<QString>("notMade"); // a file of the package that is not there after

        tvtest::TarArchive release = ApplyBed::newRelease();
        release.addFile(u"share/data.bin"_s, QByteArray(1024 * 1024, 'd'));
        const QByteArray good = release.gzipped();
        // Up to and with the first block of the end-of-archive marker.
        const qint64 inflated = tvtest::gunzip(good)->size() - 512;
        tvtest::TarArchive unsafe = ApplyBed::newRelease();
        unsafe.addFile(u"../escaped.txt"_s, "escaped");
        tvtest::TarArchive lying = ApplyBed::newRelease();
        lying.addEntry(u"share/data.bin"_s, '0', "d", 077777777777);

        const QString data = u"share/data.bin"_s;
        QTest::newRow("matching") << good << true << qint64(0) << QString() << QString();
        QTest::newRow("another package's hash")
            << good << false << qint64(0) << u"does not match the SHA-256"_s << data;
        QTest::newRow("another package's hash, and unsafe")
            << unsafe.gzipped() << false << qint64(0) << u"does not match the SHA-256"_s << u"share/readme.txt"_s;
        QTest::newRow("exactly the bound") << good << true << inflated << QString() << QString();
        // The end-of-archive marker counts too.
        QTest::newRow("one byte past the bound")
            << good << true << inflated - 1 << u"unpacks to more than %1 bytes"_s.arg(inflated - 1) << QString();
        QTest::newRow("a file past the bound")
            << good << true << inflated - 1024 << u"unpacks to more than %1 bytes"_s.arg(inflated - 1024) << data;
        QTest::newRow("a size past the package's own bound")
            << lying.gzipped() << true << qint64(0)
            << u"unpacks to more than %1 bytes"_s.arg(vpkc::PackageArchive::smallestUnpackedLimit) << data;
    }
    void aPackageIsHashedWholeBeforeAByteIsUnpacked()
    {
        QFETCH(QByteArray, package);
        QFETCH(bool, matches);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        QFETCH(QString, notMade);
        QTemporaryDir scratch;
        const QString path = scratch.filePath(u"package.tar.gz"_s);
        ApplyBed::write(path, package);
        const QString into = scratch.filePath(u"into"_s);
        QVERIFY(QDir(scratch.path()).mkpath(u"into"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sha256 =
            QCryptographicHash::hash(matches ? package : QByteArray("another"), QCryptographicHash::Sha256).toHex();

        const QString result = vpkc::PackageArchive(&file, path, limit).unpackInto(into, sha256);
        const QStringList beside =
            QDir(scratch.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QCOMPARE(beside, QStringList({u"into"_s, u"package.tar.gz"_s}));
        QVERIFY(!QFile::exists(scratch.filePath(u"escaped.txt"_s)));
        if (error.isEmpty()) {
            QCOMPARE(result, QString());
            QCOMPARE(readAll(scratch.filePath(u"into/share/readme.txt"_s)), u"new"_s);
            QCOMPARE(QFileInfo(scratch.filePath(u"into/share/data.bin"_s)).size(), 1024 * 1024);
            return;
        }
        QVERIFY2(result.contains(error), qPrintable(result));
        if (!matches)
            QCOMPARE(QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(bytesBelow(into) <= (limit > 0 ? limit : vpkc::PackageArchive::smallestUnpackedLimit));
        if (!notMade.isEmpty())
            QVERIFY(!QFile::exists(QDir(into).filePath(notMade)));
    }

    // The old install stays until the new program says it has started; one
    // that cannot be started, ends first or keeps silent past its time is
    // ended, the old install put back and its program started, and the
    // package is not offered again.
    void aNewInstallThatDoesNotStartIsRolledBack_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cannot be started") << QByteArray("not a program") << 0644 << u"could not be started"_s;
        QTest::newRow("ends at once") << QByteArray("#!/bin/sh\nexit 3\n") << 0755
                                      << u"ended before it said it had started"_s;
        QTest::newRow("never says so") << QByteArray("#!/bin/sh\nexec sleep 600\n") << 0755
                                       << u"did not say it had started within 1500 ms and was ended"_s;
    }
    void aNewInstallThatDoesNotStartIsRolledBack()
    {
        QFETCH(QByteArray, program);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        ApplyBed bed(true);
        QVERIFY2(bed.handOver(ApplyBed::newRelease(program, mode).gzipped(), {u"program"_s, u"--update"_s}, 60000,
                              1500),
                 qPrintable(lastError()));
        bed.endProgram();

        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Put the previous install back"_L1), qPrintable(applyLog()),
                                  30000);
        QVERIFY2(applyLog().contains(reason), qPrintable(applyLog()));
        QVERIFY2(!applyLog().contains("Started"_L1), qPrintable(applyLog()));
        // The old program, started as it was before the update.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bed.recordFile()), 30000);
        QCOMPARE(readAll(bed.recordFile()), u"VELOPACK_RESTART unset\n--update\n"_s);
        QVERIFY(bed.oldRecorderInstalled());
        QCOMPARE(bed.leftovers(), QStringList());
        QVERIFY(helperEnded());
        QVERIFY(!QFile::exists(journalFile()));

        // Kept back, and said so, until the feed offers a newer one.
        const Manager m = manager(bed.feedFolder());
        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(1));
        QVERIFY2(keptBack().startsWith("Update to 1.14.0 kept back until a newer one comes: it did not start here: "_L1)
                     && keptBack().contains(reason),
                 qPrintable(keptBack()));
        bed.publish(u"1.14.1"_s, ApplyBed::newRelease().gzipped());
        Check newer;
        QCOMPARE(vpkc_check_for_updates(m.get(), &newer.info), int16_t(0));
        QCOMPARE(keptBack(), QString());
    }

    // A look for updates takes a package that failed only as its record
    // allows: one that failed as a package (also as the mark of 1.13.20,
    // one SHA-256 alone, records it) not until a newer one comes; one that
    // failed for a reason outside it not by the program started in its
    // place at that program's own start, nor while the helper that failed
    // it works, and after failures of the same cause in a row only once
    // their wait is over; one whose helper was missing not while it still
    // is. Nor does a look take one while an update is under way or left
    // unfinished. Every look that keeps one back says which and why.
    void aLookTakesAFailedPackageAsItsRecordAllows_data()
    {
        QTest::addColumn<QList<int>>("causes"); // recorded in this order; -1: 1.13.20's mark alone
        QTest::addColumn<int>("minutesLater"); // the look, after the last failure
        QTest::addColumn<bool>("inItsPlace");
        QTest::addColumn<bool>("byLiveHelper");
        QTest::addColumn<bool>("helperMissing");
        // 0: none; 1: an update worked on; 2: one left unfinished; 3, 4: the
        // same of another install
        QTest::addColumn<int>("journal");
        QTest::addColumn<bool>("newer"); // the feed offers a newer package than the one recorded
        QTest::addColumn<QString>("kept"); // how the look's sentence begins; empty: the package is offered

        using C = vpkc::FailedUpdates::Cause;
        const QString untilNewer = u"Update to 1.14.0 kept back until a newer one comes: it did not start here"_s;
        const QString forNow = u"Update to 1.14.0 kept back for now, a later look tries it again: "_s;
        const QString until = u"Update to 1.14.0 kept back until "_s;
        const auto row = [](const char *name, QList<int> causes, int minutes, bool inItsPlace, bool byLiveHelper,
                            bool helperMissing, int journal, bool newer, const QString &kept) {
            QTest::newRow(name) << causes << minutes << inItsPlace << byLiveHelper << helperMissing << journal
                                << newer << kept;
        };
        row("of the package, as 1.13.20 marked it", {-1}, 0, false, false, false, 0, false, untilNewer);
        row("of the package, its reason", {int(C::OfThePackage)}, 0, false, false, false, 0, false,
            untilNewer + u": it ended at once"_s);
        row("of the package, a newer one offered", {int(C::OfThePackage)}, 0, false, false, false, 0, true, {});
        row("outside, the start-up look of the program in its place", {int(C::Spoiled)}, 0, true, false, false, 0,
            false, forNow);
        row("outside, while the helper that failed it works", {int(C::NotEnding)}, 0, false, true, false, 0, false,
            forNow);
        row("outside, a later look", {int(C::NotWritten)}, 0, false, false, false, 0, false, {});
        row("outside twice, 19 minutes later", {int(C::Spoiled), int(C::Spoiled)}, 19, false, false, false, 0,
            false, until);
        row("outside twice, 21 minutes later", {int(C::Spoiled), int(C::Spoiled)}, 21, false, false, false, 0,
            false, {});
        row("outside three times, 39 minutes later", {int(C::NoExchange), int(C::NoExchange), int(C::NoExchange)},
            39, false, false, false, 0, false, until);
        row("outside three times, 41 minutes later", {int(C::NoExchange), int(C::NoExchange), int(C::NoExchange)},
            41, false, false, false, 0, false, {});
        row("outside twice, of two causes", {int(C::Spoiled), int(C::NotEnding)}, 0, false, false, false, 0, false,
            {});
        row("the helper missing, and still missing", {int(C::NoHelper)}, 600, false, false, true, 0, false,
            u"Update to 1.14.0 kept back until the update helper is back or a newer one comes: it is missing"_s);
        row("the helper missing, and back", {int(C::NoHelper)}, 0, false, false, false, 0, false, {});
        row("the helper missing, a newer one offered", {int(C::NoHelper)}, 0, false, false, true, 0, true, {});
        row("the helper's start failing for a moment", {int(C::HelperNotStarted)}, 0, false, false, false, 0, false,
            {});
        row("the helper's start failing twice, 19 minutes later", {int(C::HelperNotStarted), int(C::HelperNotStarted)},
            19, false, false, false, 0, false, until);
        row("no failure, an update under way", {}, 0, false, false, false, 1, false,
            u"Update to 1.14.0 kept back while the update under way is applied"_s);
        row("no failure, an update left unfinished", {}, 0, false, false, false, 2, false,
            u"Update to 1.14.0 kept back until the update left unfinished is finished"_s);
        row("no failure, an update of another install under way", {}, 0, false, false, false, 3, false,
            u"Update to 1.14.0 kept back while the update under way is applied"_s);
        row("no failure, an update of another install left unfinished", {}, 0, false, false, false, 4, false, {});
    }
    void aLookTakesAFailedPackageAsItsRecordAllows()
    {
        QFETCH(QList<int>, causes);
        QFETCH(int, minutesLater);
        QFETCH(bool, inItsPlace);
        QFETCH(bool, byLiveHelper);
        QFETCH(bool, helperMissing);
        QFETCH(int, journal);
        QFETCH(bool, newer);
        QFETCH(QString, kept);
        QTemporaryDir scratch;
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash("package", QCryptographicHash::Sha256).toHex());
        const QDateTime failed(QDate(2025, 6, 2), QTime(9, 0), QTimeZone::UTC);
        const vpkc::FailedUpdates records(::records());
        for (const int cause : std::as_const(causes)) {
            if (cause < 0) {
                QVERIFY(QDir().mkpath(::records()));
                ApplyBed::write(rolledBackMark(), sha256.toLatin1() + '\n');
                continue;
            }
            const QString why = cause == int(vpkc::FailedUpdates::Cause::OfThePackage) ? u"it ended at once"_s
                                : cause == int(vpkc::FailedUpdates::Cause::NoHelper) ? u"it is missing"_s
                                                                                       : u"it failed"_s;
            QCOMPARE(records.record(sha256, vpkc::FailedUpdates::Cause(cause), why,
                                    byLiveHelper ? vpkc::ProcessStamp::ofThisProcess() : vpkc::ProcessStamp(), failed),
                     QString());
        }
        const QString install = scratch.filePath(u"install"_s);
        if (journal > 0) {
            const QString of = journal > 2 ? scratch.filePath(u"another install"_s) : install;
            vpkc::UpdateJournal::Entry entry = leftBy(of, scratch.filePath(u"apply-update.log"_s));
            // A process alive and one gone (the shell that ran is reaped).
            entry.helper = journal % 2 == 1 ? vpkc::ProcessStamp::ofThisProcess()
                                            : vpkc::ProcessStamp::fromText(
                                                  vpkc::ProcessStamp::ofThisProcess().toText().replace(
                                                      QRegularExpression(u" [0-9]+$"_s), u" 1"_s));
            QCOMPARE(vpkc::UpdateJournal(journalFile()).write(entry), QString());
        }
        if (newer)
            feed.publish(u"1.14.0"_s, "newer package");
        vpkc::ApplyTarget target;
        target.helper = (helperMissing ? scratch.filePath(u"no-helper"_s) : QStringLiteral(TV_APPLY_UPDATE_PATH))
                            .toStdString();
        target.installFolder = install.toStdString();
        vpkc::setApplyTarget(target);
        vpkc::setCurrentTime(failed.addSecs(minutesLater * 60).toMSecsSinceEpoch());
        if (inItsPlace)
            qputenv(vpkc::UpdateApplier::restoredVariable, "it failed");
        const auto restore = qScopeGuard([] {
            vpkc::setApplyTarget({});
            vpkc::setCurrentTime(0);
            qunsetenv(vpkc::UpdateApplier::restoredVariable);
        });

        const Manager m = manager(feed.folder());
        Check check;
        check.status = vpkc_check_for_updates(m.get(), &check.info);
        QCOMPARE(int(check.status), kept.isEmpty() ? 0 : 1);
        QVERIFY2(keptBack().startsWith(kept) && kept.isEmpty() == keptBack().isEmpty(), qPrintable(keptBack()));
    }

    // How long a package that failed for the same reason outside it, time
    // after time, waits for its next try: at once after one, then twenty
    // minutes, doubling up to a day, never longer.
    void retriesBackOffToADay_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("minutes");
        QTest::newRow("one") << 1 << 0;
        QTest::newRow("two") << 2 << 20;
        QTest::newRow("three") << 3 << 40;
        QTest::newRow("six") << 6 << 320;
        QTest::newRow("eight") << 8 << 1280;
        QTest::newRow("nine") << 9 << 1440;
        QTest::newRow("a thousand") << 1000 << 1440;
    }
    void retriesBackOffToADay()
    {
        QFETCH(int, failures);
        QFETCH(int, minutes);
        QCOMPARE(vpkc::FailedUpdates::retryDelay(failures).count(), minutes);
    }

    // The update helper is there but cannot be started (a file spoiled on
    // the way, one built for another system, a folder mounted without the
    // right to run programs): as with a helper missing, every later look
    // would find the update again and the program relaunch for it, to fail
    // anew. It is kept back until the helper can be started, and says why.
    void anUpdateWhoseHelperCannotBeStartedIsKeptBack()
    {
        QTemporaryDir scratch;
        const QString helper = scratch.filePath(u"tolvane-apply-update"_s);
        ApplyBed::write(helper, "#!/no/such/loader\n");
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const Manager m = manager(feed.folder());
        Check found;
        QCOMPARE(vpkc_check_for_updates(m.get(), &found.info), int16_t(0));
        QVERIFY2(vpkc_download_updates(m.get(), &found.info, nullptr, nullptr), qPrintable(lastError()));
        vpkc::ApplyTarget target;
        target.helper = helper.toStdString();
        target.installFolder = scratch.path().toStdString();
        vpkc::setApplyTarget(target);
        const auto restore = qScopeGuard([] { vpkc::setApplyTarget({}); });
        const char *argv[] = {"program"};
        QVERIFY(!vpkc_wait_exit_then_apply_updates(m.get(), &found.info.TargetFullRelease, true, true, argv, 1));
        QVERIFY2(lastError().startsWith("Cannot start the update helper "_L1), qPrintable(lastError()));

        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(1));
        QVERIFY2(keptBack().startsWith("Update to 1.14.0 kept back until the update helper "_L1),
                 qPrintable(keptBack()));
    }

    // The update helper is there and sound, but its start fails for a
    // moment: here its file is open for writing (a copy of it under way, a
    // scanner), which the system refuses to run meanwhile; a busy system
    // refuses a new process as well. That is no helper that cannot be
    // started: once it is free again, with its file unchanged, the next look
    // takes the update, as after any passing failure.
    void anUpdateWhoseHelperWasBusyIsTakenOnceItIsFree()
    {
        QTemporaryDir scratch;
        const QString helper = scratch.filePath(u"tolvane-apply-update"_s);
        ApplyBed::write(helper, "#!/bin/sh\nexit 0\n");
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const Manager m = manager(feed.folder());
        Check found;
        QCOMPARE(vpkc_check_for_updates(m.get(), &found.info), int16_t(0));
        QVERIFY2(vpkc_download_updates(m.get(), &found.info, nullptr, nullptr), qPrintable(lastError()));
        vpkc::ApplyTarget target;
        target.helper = helper.toStdString();
        target.installFolder = scratch.path().toStdString();
        vpkc::setApplyTarget(target);
        const auto restore = qScopeGuard([] { vpkc::setApplyTarget({}); });
        {
            QFile writer(helper);
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
            const char *argv[] = {"program"};
            QVERIFY(!vpkc_wait_exit_then_apply_updates(m.get(), &found.info.TargetFullRelease, true, true, argv, 1));
            QVERIFY2(lastError().startsWith("Cannot start the update helper "_L1), qPrintable(lastError()));
        }

        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(0));
        QVERIFY2(keptBack().isEmpty(), qPrintable(keptBack()));

        // Busy again at once: the next look waits, as after any failure
        // outside the package that came twice in a row, and says why.
        {
            QFile writer(helper);
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));
            const char *argv[] = {"program"};
            QVERIFY(!vpkc_wait_exit_then_apply_updates(m.get(), &again.info.TargetFullRelease, true, true, argv, 1));
            QVERIFY2(lastError().endsWith("; a later look tries the update again"_L1), qPrintable(lastError()));
        }
        Check later;
        QCOMPARE(vpkc_check_for_updates(m.get(), &later.info), int16_t(1));
        QVERIFY2(keptBack().startsWith("Update to 1.14.0 kept back until "_L1)
                     && keptBack().contains(", after 2 failed tries: Cannot start the update helper "_L1),
                 qPrintable(keptBack()));
    }

    // Other files this system will not run as the helper, each for its own
    // reason: kept back as the one whose loader is missing is, until the
    // helper's file changes.
    void aHelperThisSystemCannotRunKeepsTheUpdateBack_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no program at all") << QByteArray("this is no program\n");
        QTest::newRow("its loader a folder") << QByteArray("#!/\n");
    }
    void aHelperThisSystemCannotRunKeepsTheUpdateBack()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir scratch;
        const QString helper = scratch.filePath(u"tolvane-apply-update"_s);
        ApplyBed::write(helper, content);
        QVERIFY(QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const Manager m = manager(feed.folder());
        Check found;
        QCOMPARE(vpkc_check_for_updates(m.get(), &found.info), int16_t(0));
        QVERIFY2(vpkc_download_updates(m.get(), &found.info, nullptr, nullptr), qPrintable(lastError()));
        vpkc::ApplyTarget target;
        target.helper = helper.toStdString();
        target.installFolder = scratch.path().toStdString();
        vpkc::setApplyTarget(target);
        const auto restore = qScopeGuard([] { vpkc::setApplyTarget({}); });
        const char *argv[] = {"program"};
        QVERIFY(!vpkc_wait_exit_then_apply_updates(m.get(), &found.info.TargetFullRelease, true, true, argv, 1));
        QVERIFY2(lastError().startsWith("Cannot start the update helper "_L1), qPrintable(lastError()));

        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(1));
        QVERIFY2(keptBack().startsWith("Update to 1.14.0 kept back until the update helper "_L1),
                 qPrintable(keptBack()));
    }

    // A journal names the folders it works on; a start that finishes the
    // update moves and removes only the update's own, beside the install,
    // whatever else a journal (stale, from another version, hand-edited)
    // names: a folder elsewhere is never removed nor changed with the
    // install, and the install stays whole.
    void aStartFinishingAnUpdateTouchesOnlyItsFolders_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("namedAsPrevious");
        QTest::newRow("exchanged, unpacked into a folder elsewhere")
            << int(vpkc::UpdateJournal::State::Exchanged) << false;
        QTest::newRow("rolling back, the previous install in a folder elsewhere")
            << int(vpkc::UpdateJournal::State::RollingBack) << true;
    }
    void aStartFinishingAnUpdateTouchesOnlyItsFolders()
    {
        QFETCH(int, state);
        QFETCH(bool, namedAsPrevious);
        QTemporaryDir scratch;
        const QString install = scratch.filePath(u"install"_s);
        const QString program = install + "/bin/program"_L1;
        const QString elsewhere = scratch.filePath(u"Documents"_s);
        QVERIFY(QDir().mkpath(install + "/bin"_L1) && QDir().mkpath(elsewhere));
        ApplyBed::write(program, "#!/bin/sh\nexit 0\n");
        ApplyBed::write(elsewhere + "/letter.txt"_L1, "dear");
        const QString log = scratch.filePath(u"apply-update.log"_s);
        vpkc::UpdateJournal::Entry entry = leftBy(install, log);
        entry.state = vpkc::UpdateJournal::State(state);
        entry.staging = namedAsPrevious ? QString() : elsewhere;
        entry.aside = namedAsPrevious ? elsewhere : QString();
        entry.previous = vpkc::UpdateJournal::FolderId::of(namedAsPrevious ? elsewhere : install);
        entry.why = u"it ended at once"_s;
        QCOMPARE(vpkc::UpdateJournal(journalFile()).write(entry), QString());

        const std::optional<vpkc::UpdateApplier::Replacement> replacement =
            vpkc::UpdateApplier::finishLeftOver(records(), program);
        QVERIFY2(QFile::exists(elsewhere + "/letter.txt"_L1), qPrintable(readAll(log)));
        QCOMPARE(readAll(program), u"#!/bin/sh\nexit 0\n"_s);
        QVERIFY2(!replacement || replacement->program == program, qPrintable(replacement->program));
    }

    // Two starts of the install at once (a click as the PC logs on) find the
    // same update left unfinished. The one that takes the journal's lock
    // first finishes it; the other one, which waited for the lock meanwhile,
    // runs what the first left in place, and does not finish the update
    // again from what it read before: by then the install is the previous
    // one, whose folder that stale reading would take for one never moved.
    void ofTwoStartsAtOnceOneFinishesTheUpdateLeft()
    {
        QTemporaryDir scratch;
        const QString install = scratch.filePath(u"install"_s);
        const QString aside = scratch.filePath(u".install.previous-Ab12cD"_s);
        const QString program = install + "/bin/program"_L1;
        QVERIFY(QDir().mkpath(install + "/bin"_L1) && QDir().mkpath(aside + "/bin"_L1));
        ApplyBed::write(program, "new");
        ApplyBed::write(aside + "/bin/program"_L1, "previous");
        const QString log = scratch.filePath(u"apply-update.log"_s);
        vpkc::UpdateJournal::Entry entry = leftBy(install, log);
        entry.state = vpkc::UpdateJournal::State::Exchanged;
        entry.aside = aside;
        entry.previous = vpkc::UpdateJournal::FolderId::of(aside);
        const vpkc::UpdateJournal journal(journalFile());
        QCOMPARE(journal.write(entry), QString());

        std::optional<vpkc::UpdateApplier::Replacement> second;
        std::thread start;
        const auto joined = qScopeGuard([&] {
            if (start.joinable())
                start.join();
        });
        {
            // The first start, as it finishes the update.
            const vpkc::UpdateJournal::Lock first(journal);
            QVERIFY(first.isHeld());
            start = std::thread([&] { second = vpkc::UpdateApplier::finishLeftOver(records(), program); });
            // The second has read the journal and waits for its lock.
            const QString lockFile = QFileInfo(journal.file() + ".lock"_L1).canonicalFilePath();
            const auto lockFiles = [&] {
                const QDir fds(u"/proc/self/fd"_s);
                return std::ranges::count_if(
                    fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                    [&](const QString &fd) { return QFileInfo(fds.filePath(fd)).symLinkTarget() == lockFile; });
            };
            QVERIFY(QTest::qWaitFor([&] { return lockFiles() == 2; }, 30000));
            QVERIFY(QDir(install).removeRecursively() && QDir().rename(aside, install));
            QCOMPARE(journal.clear(), QString());
        }
        start.join();
        QVERIFY(second);
        QCOMPARE(second->program, program);
        QCOMPARE(second->why, QString());
        QCOMPARE(readAll(program), u"previous"_s);
        QVERIFY(!journal.read());
        QVERIFY2(!readAll(log).contains("Found the update"_L1), qPrintable(readAll(log)));
    }

    // An update of an install that is gone (removed and installed again
    // elsewhere after its roll-back could not put the folder back), left
    // unfinished in the journal: no start can finish it, as none is a start
    // of that install. The install the pharmacy runs now still takes its
    // updates: a look offers the feed's.
    void anUpdateLeftByAnInstallThatIsGoneKeepsNoUpdateBack()
    {
        QTemporaryDir scratch;
        const QString gone = scratch.filePath(u"old install"_s);
        vpkc::UpdateJournal::Entry entry = leftBy(gone, scratch.filePath(u"apply-update.log"_s));
        entry.state = vpkc::UpdateJournal::State::RollingBack;
        entry.aside = scratch.filePath(u".old install.previous-abc123"_s);
        entry.why = u"it ended at once"_s;
        QCOMPARE(vpkc::UpdateJournal(journalFile()).write(entry), QString());
        const QString program = scratch.filePath(u"install/bin/program"_s);
        QVERIFY(QDir().mkpath(QFileInfo(program).absolutePath()));
        ApplyBed::write(program, "#!/bin/sh\nexit 0\n");
        QVERIFY(!vpkc::UpdateApplier::finishLeftOver(records(), program));

        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const Manager m = manager(feed.folder());
        Check check;
        check.status = vpkc_check_for_updates(m.get(), &check.info);
        QVERIFY2(check.status == 0, qPrintable(keptBack()));
    }

    // There is one journal for the user's installs. A hand-over of this
    // install while another install's update is left unfinished in it
    // finishes that one first, as its next start would (puts its previous
    // install back where it still is), runs nothing of it, and goes ahead.
    void aHandOverFinishesTheUpdateAnotherInstallLeft_data()
    {
        QTest::addColumn<bool>("gone");
        QTest::newRow("the other install gone") << true;
        QTest::newRow("the other install there, its previous one aside") << false;
    }
    void aHandOverFinishesTheUpdateAnotherInstallLeft()
    {
        QFETCH(bool, gone);
        QTemporaryDir scratch;
        const QString other = scratch.filePath(u"other"_s);
        const QString aside = scratch.filePath(u".other.previous-abc123"_s);
        const QString log = scratch.filePath(u"apply-update.log"_s);
        vpkc::UpdateJournal::Entry entry = leftBy(other, log);
        entry.state = vpkc::UpdateJournal::State::RollingBack;
        entry.aside = aside;
        entry.why = u"it ended at once"_s;
        if (!gone) {
            QVERIFY(QDir().mkpath(other + "/bin"_L1) && QDir().mkpath(aside + "/bin"_L1));
            ApplyBed::write(other + "/bin/program"_L1, "failed");
            ApplyBed::write(aside + "/bin/program"_L1, "previous");
            entry.previous = vpkc::UpdateJournal::FolderId::of(aside);
        }
        QCOMPARE(vpkc::UpdateJournal(journalFile()).write(entry), QString());

        ApplyBed bed;
        QVERIFY2(bed.handOver(ApplyBed::newRelease().gzipped(), {u"program"_s}), qPrintable(lastError()));
        bed.endProgram();
        QVERIFY(helperEnded());
        QVERIFY2(readAll(bed.folder() + "/share/readme.txt"_L1) == "new"_L1, qPrintable(applyLog()));
        QVERIFY(!gone || !QFileInfo::exists(other));
        QVERIFY(gone || readAll(other + "/bin/program"_L1) == "previous"_L1);
        QVERIFY2(!QFileInfo::exists(aside), qPrintable(readAll(log)));
        QVERIFY2(!readAll(log).contains("started"_L1), qPrintable(readAll(log)));
    }

    // Where the helper left the update (a power cut, the helper killed): the
    // rule's states as the next start of the install finds them, the helper
    // and the updated program gone. The start finishes the update before
    // anything else: it removes what the helper unpacked, puts the previous
    // install back and says which program now runs in its place and why, or
    // keeps an update its program confirmed and removes the previous
    // install. One of an update still worked on it leaves alone, as does a
    // start of another install; a roll-back that cannot put the folder back
    // runs the previous program from where it lies, until a start can.
    void anUpdateItsHelperLeftIsFinishedByTheNextStart_data()
    {
        QTest::addColumn<int>("left");
        QTest::newRow("1 handed over, the program yet to end") << int(Left::HandedOver);
        QTest::newRow("2 unpacking beside the install") << int(Left::Unpacking);
        QTest::newRow("3 exchanged, its program held") << int(Left::Exchanged);
        QTest::newRow("3 exchanged, its program alive, then failing") << int(Left::ProgramAlive);
        QTest::newRow("4 confirmed by its program, the previous install not yet removed") << int(Left::Confirmed);
        QTest::newRow("5 rolling back, the install's parent read-only") << int(Left::ReadOnlyParent);
    }
    void anUpdateItsHelperLeftIsFinishedByTheNextStart()
    {
        QFETCH(int, left);
        QTemporaryDir scratch;
        const QString go = scratch.filePath(u"go"_s);
        // The updated program waits until told, then fails (or, confirmed, ends).
        const QByteArray held =
            "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.05; done\nexit 3\n";
        tvtest::TarArchive release = ApplyBed::newRelease(held);
        if (left == int(Left::Unpacking))
            release.addFile(u"share/noise.bin"_s, noise(48 * 1024 * 1024));
        ApplyBed bed(true);
        const QByteArray package = release.gzipped();
        QVERIFY2(bed.handOver(package, {u"program"_s, u"--update"_s}), qPrintable(lastError()));
        const vpkc::UpdateJournal journal(journalFile());
        const QString program = bed.folder() + "/bin/program"_L1;
        const auto entryWith = [&](const std::function<bool(const vpkc::UpdateJournal::Entry &)> &holds) {
            return QTest::qWaitFor([&] {
                const std::optional<vpkc::UpdateJournal::Entry> entry = journal.read();
                return entry && holds(*entry);
            }, 60000);
        };
        const auto kill = [](const vpkc::ProcessStamp &process) {
            if (!process.isEmpty())
                ::kill(pid_t(process.processId), SIGKILL);
            return QTest::qWaitFor([&] { return !process.isAlive(); }, 30000);
        };
        const vpkc::ProcessStamp helper = vpkc::ProcessStamp::of(vpkc::helperProcessId());
        QVERIFY(!helper.isEmpty());
        const Manager m = manager(bed.feedFolder());
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        switch (Left(left)) {
        case Left::HandedOver:
            QVERIFY(entryWith([](const auto &entry) { return entry.state == vpkc::UpdateJournal::State::HandedOver; }));
            QVERIFY(kill(helper));
            bed.endProgram();
            break;
        case Left::Unpacking:
            bed.endProgram();
            QVERIFY(entryWith([](const auto &entry) { return !entry.staging.isEmpty(); }));
            QVERIFY(kill(helper));
            // Where the filesystem cannot make a file without a name, the
            // copy of the package has one for a moment, which a kill then
            // leaves.
            ApplyBed::write(bed.root() + "/.package-Ab12cD"_L1, "copy");
            break;
        case Left::Exchanged:
        case Left::ProgramAlive:
        case Left::Confirmed:
        case Left::ReadOnlyParent: {
            bed.endProgram();
            QVERIFY(entryWith([](const auto &entry) { return !entry.program.isEmpty(); }));
            const vpkc::ProcessStamp updated = journal.read()->program;
            // A check that fails while the helper is stopped or the updated
            // program held would leave them behind, holding the test's output
            // open until its time-out: they go with it.
            const auto noneLeft = qScopeGuard([&] {
                for (const vpkc::ProcessStamp &process : {helper, updated}) {
                    if (process.isAlive())
                        ::kill(pid_t(process.processId), SIGKILL);
                }
            });
            // While the update is worked on, no look takes a package, nor is
            // another handed over.
            Check during;
            QCOMPARE(vpkc_check_for_updates(m.get(), &during.info), int16_t(1));
            QCOMPARE(keptBack(), u"Update to 1.14.0 kept back while the update under way is applied"_s);
            QVERIFY(!bed.handOverAgain({u"program"_s}));
            QVERIFY2(lastError().startsWith("Another update is under way"_L1), qPrintable(lastError()));
            if (left == int(Left::ReadOnlyParent)) {
                readOnly.emplace(bed.root());
                QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
                ApplyBed::write(go, "");
                QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Left the previous install in "_L1),
                                          qPrintable(applyLog()), 60000);
                QVERIFY(helperEnded());
                break;
            }
            if (left == int(Left::Confirmed)) {
                // As the updated program says so, with the helper held still
                // outside the journal's lock, which it holds for moments.
                {
                    const vpkc::UpdateJournal::Lock outside(journal);
                    QVERIFY(outside.isHeld());
                    QCOMPARE(::kill(pid_t(helper.processId), SIGSTOP), 0);
                }
                int pipe[2];
                QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
                qputenv(vpkc::UpdateApplier::startedVariable, QByteArray::number(pipe[1]));
                qputenv("VELOPACK_RESTART", "true");
                vpkc::reportStarted();
                qunsetenv("VELOPACK_RESTART");
                ::close(pipe[0]);
                QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::Confirmed);
                // A start meanwhile runs on as it is, and leaves the update be.
                QVERIFY(!vpkc::UpdateApplier::finishLeftOver(records(), program));
                QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::Confirmed);
                QCOMPARE(bed.leftovers().size(), 1);
            }
            QVERIFY(kill(helper));
            if (left == int(Left::ProgramAlive)) {
                // Its program still starts: the start leaves the update be.
                QVERIFY(!vpkc::UpdateApplier::finishLeftOver(records(), program));
                QVERIFY(QFile::exists(bed.folder() + "/share/readme.txt"_L1));
                ApplyBed::write(go, "");
            }
            QVERIFY(kill(updated));
            break;
        }
        }
        // Left unfinished: no look takes a package until a start finishes it,
        // and a start of another install does not.
        Check unfinished;
        QCOMPARE(vpkc_check_for_updates(m.get(), &unfinished.info), int16_t(1));
        QVERIFY2(keptBack().startsWith("Update to 1.14.0 kept back until the update left unfinished is finished"_L1),
                 qPrintable(keptBack()));
        QVERIFY(!vpkc::UpdateApplier::finishLeftOver(records(), scratch.filePath(u"elsewhere/program"_s)));
        QVERIFY(journal.read());

        std::optional<vpkc::UpdateApplier::Replacement> replacement;
        if (left == int(Left::ReadOnlyParent)) {
            const QString aside = bed.leftovers().value(0);
            QVERIFY2(aside.startsWith(".install.previous-"_L1), qPrintable(bed.leftovers().join(u' ')));
            QVERIFY2(applyLog().contains(
                         u"Cannot put the previous install back: Read-only file system; it is in %1/%2\n"_s.arg(
                             bed.root(), aside)),
                     qPrintable(applyLog()));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bed.recordFile()), 30000);
            QVERIFY(readAll(bed.recordFile()).startsWith("VELOPACK_RESTART unset\n"_L1));
            // Each start runs it from there while the folder cannot go back.
            replacement = vpkc::UpdateApplier::finishLeftOver(records(), program);
            QVERIFY(replacement);
            QCOMPARE(replacement->program, u"%1/%2/bin/program"_s.arg(bed.root(), aside));
            QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::RollingBack);
            readOnly.reset();
        }
        replacement = vpkc::UpdateApplier::finishLeftOver(records(), program);
        QVERIFY(!journal.read());
        QCOMPARE(bed.leftovers(), QStringList());
        if (left == int(Left::Confirmed)) {
            QVERIFY(!replacement);
            QCOMPARE(readAll(bed.folder() + "/share/readme.txt"_L1), u"new"_s);
            QVERIFY2(applyLog().contains(
                         "Found the update confirmed and its helper gone: removed the previous install in "_L1),
                     qPrintable(applyLog()));
            return;
        }
        QVERIFY(bed.oldRecorderInstalled());
        QVERIFY(replacement);
        QCOMPARE(replacement->program, program);
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        if (left == int(Left::ReadOnlyParent)) {
            // Its program failed: kept back until a newer one comes.
            QVERIFY2(replacement->why.contains(" ended before it said it had started"_L1),
                     qPrintable(replacement->why));
            QCOMPARE(readAll(rolledBackMark()).trimmed(), sha256);
            return;
        }
        // Cut off: tried again, but not by the program that now runs in its
        // place, at its own start.
        QVERIFY2(replacement->why.startsWith("The update was cut off before "_L1), qPrintable(replacement->why));
        QCOMPARE(readAll(rolledBackMark()), QString());
        qputenv(vpkc::UpdateApplier::restoredVariable, replacement->why.toUtf8());
        Check inItsPlace;
        QCOMPARE(vpkc_check_for_updates(m.get(), &inItsPlace.info), int16_t(1));
        qunsetenv(vpkc::UpdateApplier::restoredVariable);
        QVERIFY2(keptBack().endsWith(replacement->why), qPrintable(keptBack()));
        Check later;
        QCOMPARE(vpkc_check_for_updates(m.get(), &later.info), int16_t(0));
    }

    // The filesystem does not let the two folders change places at once
    // (here the new one is a mount point of its own by then), so the helper
    // moves the install aside and the new one into its place in two steps;
    // between them the install's parent turns read-only (the test holds the
    // helper at the second move to make it so), and neither the new install
    // goes in nor the previous one back. The failure is outside the package,
    // tried again at a later look; the previous program runs from the folder
    // aside, told why, while the journal stays rolling back; each start runs
    // it from there until one can put it back, and that one leaves nothing
    // of the update beside the install.
    void anInstallMovedAsideThatCanGoNeitherBackNorBeReplacedRunsFromAside()
    {
        ApplyBed bed(true);
        qputenv("TV_RECORD_VARIABLE", "TV_UPDATE_RESTORED");
        const QByteArray package = ApplyBed::newRelease().gzipped();
        QVERIFY2(bed.handOver(package, {u"program"_s, u"--update"_s}), qPrintable(lastError()));
        const vpkc::ProcessStamp helper = vpkc::ProcessStamp::of(vpkc::helperProcessId());
        QVERIFY(!helper.isEmpty());
        const auto noneLeft = qScopeGuard([&] {
            if (helper.isAlive())
                ::kill(pid_t(helper.processId), SIGKILL);
        });
        // Held first where the folder it unpacked into would change places
        // with the install.
        std::optional<tvtest::ThreadHold> hold(std::in_place, helper.processId, 0, tvtest::ThreadHold::atRenameOf,
                                               "/.install.update-");
        QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
        bed.endProgram();
        QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error() + u'\n' + applyLog()));
        const vpkc::UpdateJournal journal(journalFile());
        const std::optional<vpkc::UpdateJournal::Entry> exchanged = journal.read();
        QVERIFY(exchanged && exchanged->state == vpkc::UpdateJournal::State::Exchanged);
        std::optional<tvtest::ReadOnlyFolder> busy(std::in_place, exchanged->staging);
        QVERIFY2(busy->isReadOnly(), qPrintable(busy->errorString()));
        // Then where it moves the new install into the install's place, the
        // install gone aside.
        QVERIFY(hold->goOnToRenameOf("/.install.update-"));
        QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error() + u'\n' + applyLog()));
        QVERIFY(!QFileInfo::exists(bed.folder()));
        QVERIFY(QFileInfo::exists(exchanged->aside + "/old-only.txt"_L1));
        busy.reset();
        std::optional<tvtest::ReadOnlyFolder> readOnly(std::in_place, bed.root());
        QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        QVERIFY(hold->letGo());
        hold.reset();

        const QString install = QFileInfo(bed.folder()).absoluteFilePath();
        const QString why = u"Cannot move the new install to %1 (Read-only file system), nor the old one back; it is "
                            "in %2"_s.arg(install, exchanged->aside);
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains(u"Left the previous install in %1 and started %1/bin/program\n"_s
                                                          .arg(exchanged->aside)),
                                  qPrintable(applyLog()), 60000);
        QVERIFY2(applyLog().contains(u"Update not applied: %1\n"_s.arg(why)), qPrintable(applyLog()));
        QVERIFY2(applyLog().contains("The package is tried again at a later look\n"_L1), qPrintable(applyLog()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bed.recordFile()), 30000);
        QCOMPARE(readAll(bed.recordFile()), u"TV_UPDATE_RESTORED=%1\n--update\n"_s.arg(why));
        QVERIFY(helperEnded());
        std::optional<vpkc::UpdateJournal::Entry> left = journal.read();
        QVERIFY(left);
        QCOMPARE(left->state, vpkc::UpdateJournal::State::RollingBack);
        QCOMPARE(left->why, why);
        QCOMPARE(readAll(rolledBackMark()), QString());

        // Each start runs it from there while the folder cannot go back.
        const QString program = bed.folder() + "/bin/program"_L1;
        std::optional<vpkc::UpdateApplier::Replacement> replacement =
            vpkc::UpdateApplier::finishLeftOver(records(), program);
        QVERIFY(replacement);
        QCOMPARE(replacement->program, exchanged->aside + "/bin/program"_L1);
        QCOMPARE(replacement->why, why);
        QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::RollingBack);
        readOnly.reset();
        replacement = vpkc::UpdateApplier::finishLeftOver(records(), program);
        QVERIFY2(replacement, qPrintable(applyLog()));
        QCOMPARE(replacement->program, program);
        QCOMPARE(replacement->why, why);
        QVERIFY2(bed.oldRecorderInstalled(), qPrintable(applyLog()));
        QCOMPARE(bed.leftovers(), QStringList());
        QVERIFY(!journal.read());

        // Outside the package: not taken by the program in its place at its
        // own start, but at a later look.
        const Manager m = manager(bed.feedFolder());
        {
            qputenv(vpkc::UpdateApplier::restoredVariable, why.toUtf8());
            const auto unset = qScopeGuard([] { qunsetenv(vpkc::UpdateApplier::restoredVariable); });
            Check inItsPlace;
            QCOMPARE(vpkc_check_for_updates(m.get(), &inItsPlace.info), int16_t(1));
            QVERIFY2(keptBack().endsWith(why), qPrintable(keptBack()));
        }
        Check later;
        QCOMPARE(vpkc_check_for_updates(m.get(), &later.info), int16_t(0));
    }

    void aStartMeanwhileWaitsForTheOutcomeThenRunsTheInstallAsItLies_data()
    {
        QTest::addColumn<int>("meanwhile");
        QTest::newRow("3 exchanged, its program silent past the start's bound") << int(Meanwhile::PastTheBound);
        QTest::newRow("5 rolling back, the previous install going back") << int(Meanwhile::RollingBack);
        QTest::newRow("5 rolling back, the install's parent read-only") << int(Meanwhile::RollingBackReadOnly);
    }

    // A start of the file in the install's place (the updated build, which
    // may be the failing one) while the helper works on the update waits for
    // its outcome: past its bound, with the update neither confirmed nor
    // undone, it runs the install's program as it lies then, the updated
    // one; while the helper rolls back, until the helper is gone, and then
    // the previous program as it lies by then: put back in the install, or
    // in the folder aside where it could not go back.
    void aStartMeanwhileWaitsForTheOutcomeThenRunsTheInstallAsItLies()
    {
        QFETCH(int, meanwhile);
        const bool pastTheBound = meanwhile == int(Meanwhile::PastTheBound);
        QTemporaryDir scratch;
        const QString go = scratch.filePath(u"go"_s);
        // The updated program waits until told, then fails.
        const QByteArray held =
            "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.05; done\nexit 3\n";
        ApplyBed bed(true);
        constexpr int outcomeWaitMs = 1500;
        QVERIFY2(bed.handOver(ApplyBed::newRelease(held).gzipped(), {u"program"_s, u"--update"_s}, 60000, 60000, 0,
                              true, pastTheBound ? outcomeWaitMs : 0),
                 qPrintable(lastError()));
        const vpkc::UpdateJournal journal(journalFile());
        const QString program = bed.folder() + "/bin/program"_L1;
        const vpkc::ProcessStamp helper = vpkc::ProcessStamp::of(vpkc::helperProcessId());
        QVERIFY(!helper.isEmpty());
        bed.endProgram();
        QVERIFY(QTest::qWaitFor([&] {
            const std::optional<vpkc::UpdateJournal::Entry> entry = journal.read();
            return entry && !entry->program.isEmpty();
        }, 60000));
        const vpkc::ProcessStamp updated = journal.read()->program;
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        std::optional<tvtest::ThreadHold> hold;
        if (!pastTheBound) {
            if (meanwhile == int(Meanwhile::RollingBackReadOnly)) {
                readOnly.emplace(bed.root());
                QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
            }
            // Held where it would put the previous install back.
            hold.emplace(helper.processId, 0, tvtest::ThreadHold::atRenameOf, "/.install.previous-");
            QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
            ApplyBed::write(go, "");
            QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error() + u'\n' + applyLog()));
            QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::RollingBack);
        }

        std::optional<vpkc::UpdateApplier::Replacement> replacement;
        std::atomic<bool> ran{false};
        bool helperAliveThen = false;
        QElapsedTimer waited;
        waited.start();
        std::thread start([&] {
            replacement = vpkc::UpdateApplier::finishLeftOver(records(), program);
            helperAliveThen = helper.isAlive();
            ran = true;
        });
        // Should a check fail, the start has its outcome (the helper gone)
        // before the test ends.
        const auto joined = qScopeGuard([&] {
            if (hold)
                hold->letGo();
            for (const vpkc::ProcessStamp &process : {helper, updated}) {
                if (process.isAlive())
                    ::kill(pid_t(process.processId), SIGKILL);
            }
            start.join();
        });
        const QByteArray waits = "A start of the install (process " + QByteArray::number(QCoreApplication::applicationPid())
                                 + ") waits for the update under way to be confirmed or undone";
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().toUtf8().contains(waits), qPrintable(applyLog()), 60000);
        if (!pastTheBound) {
            // Held: its outcome has not come.
            QVERIFY(!ran);
            QVERIFY(hold->letGo());
        }
        QTRY_VERIFY2_WITH_TIMEOUT(ran, qPrintable(applyLog()), 120000);
        QVERIFY(replacement);
        if (pastTheBound) {
            QVERIFY2(waited.elapsed() >= outcomeWaitMs, qPrintable(QString::number(waited.elapsed())));
            QVERIFY2(applyLog().contains("runs on: the update is neither confirmed nor undone by now\n"_L1),
                     qPrintable(applyLog()));
            // The update is still under way, its build in the install's place.
            QVERIFY(helperAliveThen);
            QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::Exchanged);
            QCOMPARE(replacement->program, program);
            QCOMPARE(replacement->why, QString());
            QCOMPARE(readAll(bed.folder() + "/share/readme.txt"_L1), u"new"_s);
            ApplyBed::write(go, "");
            QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Put the previous install back"_L1), qPrintable(applyLog()),
                                      60000);
            QVERIFY(helperEnded());
            QVERIFY(bed.oldRecorderInstalled());
            return;
        }
        QVERIFY2(applyLog().contains("runs on: the update's helper has ended\n"_L1), qPrintable(applyLog()));
        QVERIFY(!helperAliveThen);
        if (meanwhile == int(Meanwhile::RollingBack)) {
            QCOMPARE(replacement->program, program);
            QVERIFY(bed.oldRecorderInstalled());
            QCOMPARE(bed.leftovers(), QStringList());
            QVERIFY(!journal.read());
            return;
        }
        const QString aside = bed.leftovers().value(0);
        QVERIFY2(aside.startsWith(".install.previous-"_L1), qPrintable(bed.leftovers().join(u' ')));
        QCOMPARE(replacement->program, u"%1/%2/bin/program"_s.arg(bed.root(), aside));
        QVERIFY2(replacement->why.contains(" ended before it said it had started"_L1), qPrintable(replacement->why));
        QCOMPARE(journal.read()->state, vpkc::UpdateJournal::State::RollingBack);
        readOnly.reset();
        replacement = vpkc::UpdateApplier::finishLeftOver(records(), program);
        QVERIFY(replacement);
        QCOMPARE(replacement->program, program);
        QVERIFY(bed.oldRecorderInstalled());
        QCOMPARE(bed.leftovers(), QStringList());
        QVERIFY(!journal.read());
    }

    void aFailureBeforeTheSwapStartsTheProgramAsItWas_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("restart"); // the program asked to be started again
        QTest::addColumn<QString>("why"); // in the log's "Update not applied: " line
        QTest::addColumn<bool>("ofThePackage"); // kept back until a newer one comes, else tried again later

        const QString notEnded = u"did not end within 300 ms"_s;
        QTest::newRow("1 handed over: program ends only once told to")
            << int(Failure::EndsOnceTold) << true << notEnded << false;
        QTest::newRow("1 handed over: program ends only once forced")
            << int(Failure::EndsOnceForced) << true << notEnded << false;
        QTest::newRow("2 checked: the copy spoiled since the download")
            << int(Failure::PackageChanged) << true << u"does not match the SHA-256 of the feed"_s << false;
        QTest::newRow("2 checked: refused as a package")
            << int(Failure::PackageRefused) << true << u"unsafe entry"_s << true;
        QTest::newRow("2 checked: package gone") << int(Failure::PackageGone) << true
                                                 << u"Cannot read the package"_s << false;
        QTest::newRow("2 unpacked: disk full") << int(Failure::DiskFull) << true << u": No space left on device"_s
                                               << false;
        QTest::newRow("2 unpacked: no folder can be made beside the install")
            << int(Failure::NotWritable) << true << u": Read-only file system"_s << false;
        QTest::newRow("3 exchanged: install and update cannot change places")
            << int(Failure::NoExchange) << true << u": Device or resource busy"_s << false;
        QTest::newRow("2 checked, not asked to start the program again")
            << int(Failure::PackageChanged) << false << u"does not match the SHA-256 of the feed"_s << false;
    }

    // The program handed the update over and ended, or was to, so as to be
    // started again updated. Whatever keeps the update from the install
    // before the two change places, the program is started again as it was,
    // told why; else nothing would run until someone noticed. A package
    // refused as a package is kept back until a newer one comes; one kept
    // out for a reason outside it is not taken at once (not while the helper
    // works, nor by the program started in its place at its own start) but
    // at a later look. A program that has not ended by the time its wait is
    // over is ended first (told, then forced), once the failure is recorded:
    // a start in its place looks for an update at once.
    void aFailureBeforeTheSwapStartsTheProgramAsItWas()
    {
        QFETCH(int, failure);
        QFETCH(bool, restart);
        QFETCH(QString, why);
        QFETCH(bool, ofThePackage);
        QTemporaryDir scratch;
        const QString recorded = records() + "/failed-update"_L1;
        const QString told = scratch.filePath(u"told.txt"_s);
        QString standIn;
        if (failure == int(Failure::EndsOnceTold))
            standIn = u"trap 'if [ -e \"%1\" ]; then echo recorded; else echo unrecorded; fi > \"%2\"; "
                      "kill $! 2>/dev/null; exit 0' TERM; sleep 600 & wait"_s.arg(recorded, told);
        else if (failure == int(Failure::EndsOnceForced))
            standIn = u"trap '' TERM; exec sleep 600"_s;
        tvtest::TarArchive release = ApplyBed::newRelease();
        if (failure == int(Failure::DiskFull))
            release.addFile(u"share/noise.bin"_s, noise(1024 * 1024));
        if (failure == int(Failure::PackageRefused))
            release.addFile(u"../escaped.txt"_s, "escaped");
        ApplyBed bed(true, failure == int(Failure::DiskFull) ? ApplyBed::recorder().size() + 256 * 1024 : 0, standIn);
        QVERIFY2(bed.setUpError().isEmpty(), qPrintable(bed.setUpError()));
        qputenv("TV_RECORD_VARIABLE", "TV_UPDATE_RESTORED");
        const QByteArray package = release.gzipped();
        const bool ends = failure != int(Failure::EndsOnceTold) && failure != int(Failure::EndsOnceForced);
        QVERIFY2(bed.handOver(package, {u"program"_s, u"--update"_s}, ends ? 60000 : 300, 60000, 0, restart),
                 qPrintable(lastError()));
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        if (failure == int(Failure::PackageChanged)) {
            QByteArray changed = package;
            changed[changed.size() / 2] = char(changed.at(changed.size() / 2) ^ 1);
            ApplyBed::write(bed.cachedPackage(), changed);
        } else if (failure == int(Failure::PackageGone)) {
            QVERIFY(QFile::remove(bed.cachedPackage()));
        } else if (failure == int(Failure::NotWritable)) {
            readOnly.emplace(bed.root());
        } else if (failure == int(Failure::NoExchange)) {
            readOnly.emplace(bed.folder());
        }
        QVERIFY2(!readOnly || readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        if (ends)
            bed.endProgram();

        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Update not applied"_L1), qPrintable(applyLog()), 30000);
        const QString line = applyLog().split(u'\n').filter("Update not applied: "_L1).value(0);
        QVERIFY2(line.contains(why), qPrintable(applyLog()));
        const QString cause = line.mid(line.indexOf("Update not applied: "_L1) + 20);
        QVERIFY(bed.oldRecorderInstalled());
        QCOMPARE(bed.leftovers(), QStringList());
        if (!restart) {
            QTest::qWait(500);
            QVERIFY(!QFile::exists(bed.recordFile()));
            QVERIFY2(!applyLog().contains("started"_L1), qPrintable(applyLog()));
            return;
        }
        // The program as it was, with the arguments it was to start with,
        // and the reason.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(bed.recordFile()), 30000);
        QCOMPARE(readAll(bed.recordFile()), u"TV_UPDATE_RESTORED=%1\n--update\n"_s.arg(cause));
        QVERIFY2(applyLog().contains(ofThePackage ? "The package is kept back until a newer one comes\n"_L1
                                                  : "The package is tried again at a later look\n"_L1),
                 qPrintable(applyLog()));
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains(u"Kept the install in %1 as it was and started %1/bin/program\n"_s
                                                          .arg(QFileInfo(bed.folder()).absoluteFilePath())),
                                  qPrintable(applyLog()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bed.programEnded(), 30000);
        if (!ends) {
            QVERIFY2(applyLog().contains("Ended process "_L1), qPrintable(applyLog()));
            if (failure == int(Failure::EndsOnceTold))
                QCOMPARE(readAll(told), u"recorded\n"_s);
        }
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
        QCOMPARE(readAll(rolledBackMark()).trimmed(), ofThePackage ? sha256 : QString());
        QVERIFY(helperEnded());
        QVERIFY(!QFile::exists(journalFile()));
        const Manager m = manager(bed.feedFolder());
        {
            // The look of the program started in its place, at its own start.
            qputenv(vpkc::UpdateApplier::restoredVariable, cause.toUtf8());
            const auto unset = qScopeGuard([] { qunsetenv(vpkc::UpdateApplier::restoredVariable); });
            Check inItsPlace;
            QCOMPARE(vpkc_check_for_updates(m.get(), &inItsPlace.info), int16_t(1));
            const QString kept = ofThePackage ? u"Update to 1.14.0 kept back until a newer one comes: "_s
                                              : u"Update to 1.14.0 kept back for now, a later look tries it again: "_s;
            QVERIFY2(keptBack().startsWith(kept) && keptBack().endsWith(cause), qPrintable(keptBack()));
        }
        Check later;
        QCOMPARE(vpkc_check_for_updates(m.get(), &later.info), int16_t(ofThePackage ? 1 : 0));
    }

    // While the new install runs unconfirmed, the old one waits in a folder
    // of the helper's beside it; a start launched from the old install just
    // before it moved runs from there, and that folder names the install.
    // No other folder does.
    void theFolderAsideNamesTheInstall()
    {
        ApplyBed bed;
        const QString go = bed.root() + "/go"_L1;
        QVERIFY2(bed.handOver(ApplyBed::newRelease("#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(go)
                                                   + "' ]; do sleep 0.05; done\nexit 3\n")
                                  .gzipped(),
                              {u"program"_s}),
                 qPrintable(lastError()));
        bed.endProgram();
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(bed.folder() + "/share/readme.txt"_L1), qPrintable(applyLog()), 30000);
        const QStringList aside =
            QDir(bed.root()).entryList({u".install.*"_s}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QFile::exists(bed.root() + u'/' + aside.first() + "/old-only.txt"_L1));
        QCOMPARE(vpkc::UpdateApplier::installFolderOf(bed.root() + u'/' + aside.first()), bed.folder());
        for (const QString &other : {bed.folder(), bed.root(), bed.root() + "/.install"_L1, bed.root() + "/.other.x"_L1,
                                     bed.root() + u'/' + aside.first().chopped(1)})
            QCOMPARE(vpkc::UpdateApplier::installFolderOf(other), QString());

        ApplyBed::write(go, "");
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Put the previous install back"_L1), qPrintable(applyLog()),
                                  30000);
    }

    // Each package unpacks a harmless file first, then an entry that would
    // write outside the new folder, is neither a file nor a folder, or claims
    // another size than it holds; or it unpacks to more than its bound. The
    // update stops and nothing of it is left.
    void refusedPackagesLeaveTheInstallAsItWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("declaredSize"); // -1: the content's own
        QTest::addColumn<QString>("link");
        QTest::addColumn<qint64>("limit"); // 0: the package's own bound
        QTest::addColumn<QString>("error");
        const auto row = [](const char *name, const QString &entry, char type, const QString &error,
                            const QByteArray &content = "escaped", qint64 declaredSize = -1,
                            const QString &link = {}, qint64 limit = 0) {
            QTest::newRow(name) << entry << int(type) << content << declaredSize << link << limit << error;
        };
        const QString unsafe = u"unsafe entry"_s;
        const QString notAFile = u"neither a file nor a folder"_s;
        row("absolute path", u"<root>/escaped.txt"_s, '0', unsafe);
        row("parent folder", u"../escaped.txt"_s, '0', unsafe);
        row("parent folder inside a path", u"share/../../escaped.txt"_s, '0', unsafe);
        // Followed by a file written through it.
        row("symbolic link", u"share/link"_s, '2', notAFile, {}, -1, u"<root>"_s);
        row("a file named as the folder", u"./"_s, '0', unsafe);
        row("hard link", u"share/link"_s, '1', notAFile, {}, -1, u"<root>/install/old-only.txt"_s);
        row("character device", u"share/tty"_s, '3', notAFile, {});
        row("block device", u"share/disk"_s, '4', notAFile, {});
        row("fifo", u"share/pipe"_s, '6', notAFile, {});
        row("GNU long name", u"././@LongLink"_s, 'L', notAFile, QByteArray(300, 'a') + '\0');
        row("pax header", u"PaxHeaders/escaped.txt"_s, 'x', notAFile, "30 path=../../escaped.txt\n");
        row("a size longer than the content", u"share/escaped.txt"_s, '0', u"cut short"_s, "escaped", 4096);
        row("a size shorter than the content", u"share/escaped.txt"_s, '0', u"not a ustar archive"_s,
            QByteArray(2048, 'e'), 10);
        row("past the bound", u"share/more.txt"_s, '0', u"unpacks to more than 4096 bytes"_s, "more", -1, {}, 4096);
    }
    void refusedPackagesLeaveTheInstallAsItWas()
    {
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QByteArray, content);
        QFETCH(qint64, declaredSize);
        QFETCH(QString, link);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        ApplyBed bed;
        tvtest::TarArchive archive = ApplyBed::newRelease();
        name.replace("<root>"_L1, bed.root());
        archive.addEntry(name, char(type), content, declaredSize, link.replace("<root>"_L1, bed.root()));
        if (type == '2')
            archive.addFile(name + "/escaped.txt"_L1, "escaped");
        QVERIFY2(bed.handOver(archive.gzipped(), {u"program"_s}, 60000, 60000, limit), qPrintable(lastError()));
        bed.endProgram();

        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Update not applied"_L1), qPrintable(applyLog()), 30000);
        QVERIFY2(applyLog().contains(error), qPrintable(applyLog()));
        QVERIFY(!QFile::exists(bed.root() + "/escaped.txt"_L1));
        QVERIFY(bed.oldInstallIntact());
        // The install's "program" is no program: it is to be started as it
        // was, and the log says that it cannot be.
        QTRY_VERIFY2_WITH_TIMEOUT(
            applyLog().contains(" as it was, but "_L1 + bed.folder() + "/bin/program could not be started: "_L1),
            qPrintable(applyLog()), 30000);
        QVERIFY(!QFile::exists(bed.recordFile()));
        QCOMPARE(bed.leftovers(), QStringList());
    }

    // On a full disk the update stops and the install stays as it was; the
    // log names the system's reason, whether the private copy of the package
    // did not fit or a file it unpacks to.
    void aFullDiskIsNamedInTheLog_data()
    {
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<QString>("error");
        tvtest::TarArchive incompressible = ApplyBed::newRelease();
        incompressible.addFile(u"share/noise.bin"_s, noise(1024 * 1024));
        tvtest::TarArchive inflating = ApplyBed::newRelease();
        inflating.addFile(u"share/data.bin"_s, QByteArray(1024 * 1024, 'd'));
        QTest::newRow("the package's copy") << incompressible.gzipped() << u"Cannot copy the package "_s;
        QTest::newRow("an unpacked file") << inflating.gzipped() << u"Cannot write "_s;
    }
    void aFullDiskIsNamedInTheLog()
    {
        QFETCH(QByteArray, package);
        QFETCH(QString, error);
        ApplyBed bed(false, 256 * 1024);
        QVERIFY2(bed.setUpError().isEmpty(), qPrintable(bed.setUpError()));
        QVERIFY2(bed.handOver(package, {u"program"_s}), qPrintable(lastError()));
        bed.endProgram();

        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains("Update not applied"_L1), qPrintable(applyLog()), 30000);
        const QString line = applyLog().split(u'\n').filter("Update not applied: "_L1).value(0);
        QVERIFY2(line.contains("Update not applied: "_L1 + error) && line.endsWith(": No space left on device"_L1),
                 qPrintable(applyLog()));
        QVERIFY(bed.oldInstallIntact());
        QVERIFY(!QFile::exists(bed.recordFile()));
        QCOMPARE(bed.leftovers(), QStringList());
    }

    // A package that does not fit where downloads are kept names the
    // system's reason, and nothing of it is kept.
    void aDownloadOntoAFullDiskNamesTheReason()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publishLarge(u"1.14.0"_s, 1024 * 1024);
        const QString packages = QFileInfo(cachedPackage(feed.fileName())).path();
        // Not a whole number of the pieces a download arrives in: the write
        // that fills the disk is cut short.
        tvtest::FullFolder disk(packages, 101 * 4096);
        QVERIFY2(disk.isMounted(), qPrintable(disk.errorString()));
        const Manager m = manager(feed.folder());
        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        QVERIFY(!vpkc_download_updates(m.get(), &check.info, nullptr, nullptr));
        QVERIFY2(lastError().startsWith("Cannot write "_L1) && lastError().endsWith(": No space left on device"_L1),
                 qPrintable(lastError()));
        QCOMPARE(QDir(packages).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void onlyADownloadedPackageIsHandedOver()
    {
        tvtest::FakeUpdateFeed feed;
        feed.publish(u"1.14.0"_s, "package");
        const Manager m = manager(feed.folder());
        Check check;
        QCOMPARE(check.status = vpkc_check_for_updates(m.get(), &check.info), int16_t(0));
        const char *arguments[] = {"program"};
        QVERIFY(!vpkc_wait_exit_then_apply_updates(m.get(), &check.info.TargetFullRelease, true, true, arguments, 1));
        QVERIFY2(lastError().contains("has not been downloaded"_L1), qPrintable(lastError()));
    }
};

TV_TEST_MAIN(TestVpkc)
#include "tst_vpkc.moc"
