#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/FullFolder.h"
#include "tests/support/Gzip.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TarArchive.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestMain.h"
#include "toolbox/vpkc/PackageArchive.h"
#include "toolbox/vpkc/UpdateApplier.h"
#include "toolbox/vpkc/vpkc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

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
    // started and `unpackedLimit` as the bound on what it unpacks to.
    bool handOver(const QByteArray &package, const QStringList &arguments, int timeoutMs = 60000,
                  int startTimeoutMs = 60000, qint64 unpackedLimit = 0, bool restart = true)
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
                              .unpackedLimit = unpackedLimit});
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

        const Manager m = manager(bed.feedFolder());
        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(1));
    }

    void aFailureBeforeTheSwapStartsTheProgramAsItWas_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("restart"); // the program asked to be started again
        QTest::addColumn<QString>("why"); // in the log's "Update not applied: " line

        const QString notEnded = u"did not end within 300 ms"_s;
        QTest::newRow("program ends only once told to")
            << int(Failure::EndsOnceTold) << true << notEnded;
        QTest::newRow("program ends only once forced") << int(Failure::EndsOnceForced) << true << notEnded;
        QTest::newRow("package changed after the download")
            << int(Failure::PackageChanged) << true << u"does not match the SHA-256 of the feed"_s;
        QTest::newRow("package refused") << int(Failure::PackageRefused) << true << u"unsafe entry"_s;
        QTest::newRow("package gone") << int(Failure::PackageGone) << true << u"Cannot read the package"_s;
        QTest::newRow("disk full") << int(Failure::DiskFull) << true << u": No space left on device"_s;
        QTest::newRow("no folder can be made beside the install")
            << int(Failure::NotWritable) << true << u": Read-only file system"_s;
        QTest::newRow("install and update cannot change places")
            << int(Failure::NoExchange) << true << u": Device or resource busy"_s;
        QTest::newRow("not asked to start the program again")
            << int(Failure::PackageChanged) << false << u"does not match the SHA-256 of the feed"_s;
    }

    // The program handed the update over and ended, or was to, so as to be
    // started again updated. Whatever keeps the update from the install
    // before the two change places, the program is started again as it was,
    // told why, and the package is not offered again: else nothing would run
    // until someone noticed, or the program would take the same package and
    // fail anew. A program that has not ended by the time its wait is over
    // is ended first (told, then forced), once the package is recorded: a
    // start in its place looks for an update at once.
    void aFailureBeforeTheSwapStartsTheProgramAsItWas()
    {
        QFETCH(int, failure);
        QFETCH(bool, restart);
        QFETCH(QString, why);
        QTemporaryDir scratch;
        const QString rolledBack = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/rolled-back"_L1;
        const QString told = scratch.filePath(u"told.txt"_s);
        QString standIn;
        if (failure == int(Failure::EndsOnceTold))
            standIn = u"trap 'if [ -e \"%1\" ]; then echo recorded; else echo unrecorded; fi > \"%2\"; "
                      "kill $! 2>/dev/null; exit 0' TERM; sleep 600 & wait"_s.arg(rolledBack, told);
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
        QTRY_VERIFY2_WITH_TIMEOUT(applyLog().contains(u"Kept the install in %1 as it was and started %1/bin/program\n"_s
                                                          .arg(QFileInfo(bed.folder()).absoluteFilePath())),
                                  qPrintable(applyLog()), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(bed.programEnded(), 30000);
        if (!ends) {
            QVERIFY2(applyLog().contains("Ended process "_L1), qPrintable(applyLog()));
            if (failure == int(Failure::EndsOnceTold))
                QCOMPARE(readAll(told), u"recorded\n"_s);
        }
        QCOMPARE(readAll(rolledBack).trimmed(),
                 QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
        const Manager m = manager(bed.feedFolder());
        Check again;
        QCOMPARE(vpkc_check_for_updates(m.get(), &again.info), int16_t(1));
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
