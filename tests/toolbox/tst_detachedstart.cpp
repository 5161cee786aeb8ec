#include "tests/support/TestMain.h"
#include "toolbox/vpkc/DetachedStart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool writeProgram(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit()
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Whether this process has any child at all, running or ended and unreaped.
bool hasChildren()
{
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

} // namespace

class TestDetachedStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whatever keeps a file from being run, the start says so by the
    // system's own reason, and whether a moment later the same file may run.
    void aStartThatFailsSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<bool>("openForWriting");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("passing");
        QTest::newRow("no file") << QByteArray() << false << ENOENT << false;
        QTest::newRow("its loader missing") << QByteArray("#!/no/such/loader\n") << false << ENOENT << false;
        QTest::newRow("its loader a folder") << QByteArray("#!/\n") << false << EACCES << false;
        QTest::newRow("no program at all") << QByteArray("this is no program\n") << false << ENOEXEC << false;
        QTest::newRow("open for writing") << QByteArray("#!/bin/sh\nexit 0\n") << true << ETXTBSY << true;
    }
    void aStartThatFailsSaysWhy()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, openForWriting);
        QFETCH(int, error);
        QFETCH(bool, passing);
        QTemporaryDir scratch;
        const QString program = scratch.filePath(u"program"_s);
        if (!content.isEmpty())
            QVERIFY(writeProgram(program, content));
        QFile writer(program);
        if (openForWriting)
            QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Append));

        const vpkc::DetachedStart::Outcome outcome = vpkc::DetachedStart::start(program, {}, scratch.path());
        QVERIFY(!outcome.started());
        QVERIFY2(outcome.error == error, std::strerror(outcome.error));
        QCOMPARE(vpkc::DetachedStart::isPassing(outcome.error), passing);
        QVERIFY(!hasChildren());
    }

    // The program started is never this process's child (nothing of it to
    // reap here, and no zombie once it ends), runs in a session apart
    // where it was asked to, with its arguments as given, and inherits no
    // blocked signal nor an ignored SIGPIPE.
    void aStartedProgramRunsOnItsOwn()
    {
        QTemporaryDir scratch;
        const QString program = scratch.filePath(u"program"_s);
        QVERIFY(writeProgram(program, "#!/bin/sh\n"
                                      "out=\"$1\"\n"
                                      "shift\n"
                                      "{ echo $$; cut -d' ' -f6 /proc/$$/stat; pwd -P; printf '%s|' \"$@\"; echo;\n"
                                      // Read by the shell itself: a shell blocks every signal while
                                      // it starts a command, so a command's look at it may see them so.
                                      "  while read -r key value; do case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac;\n"
                                      "  done < /proc/$$/status; } > \"$out.part\"\n"
                                      "mv \"$out.part\" \"$out\"\n"));
        const QString folder = scratch.filePath(u"working folder"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString out = scratch.filePath(u"out"_s);

        sigset_t user;
        sigset_t previousMask;
        ::sigemptyset(&user);
        ::sigaddset(&user, SIGUSR1);
        QCOMPARE(::pthread_sigmask(SIG_BLOCK, &user, &previousMask), 0);
        struct sigaction ignore{};
        struct sigaction previousPipe{};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
        const auto restore = qScopeGuard([&] {
            ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
            ::sigaction(SIGPIPE, &previousPipe, nullptr);
        });

        const vpkc::DetachedStart::Outcome outcome =
            vpkc::DetachedStart::start(program, {out, u"one"_s, u"two words"_s, QString()}, folder);
        QVERIFY2(outcome.started(), std::strerror(outcome.error));
        QCOMPARE(outcome.error, 0);
        // Not waited for here: the child that started it is reaped, and
        // the program itself was never ours.
        QVERIFY(!hasChildren());

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 60000);
        QFile said(out);
        QVERIFY(said.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = said.readAll().split('\n');
        QVERIFY2(lines.size() >= 6, said.fileName().toUtf8().constData());
        QCOMPARE(lines.at(0).toLongLong(), outcome.processId);
        // Apart from this process's session, and so from its terminal.
        QVERIFY2(lines.at(1).toLongLong() > 0 && lines.at(1).toLongLong() != ::getsid(0), lines.at(1).constData());
        QCOMPARE(QString::fromUtf8(lines.at(2)), QFileInfo(folder).canonicalFilePath());
        QCOMPARE(lines.at(3), QByteArray("one|two words||"));
        QCOMPARE(lines.at(4).simplified(), QByteArray("SigBlk: 0000000000000000"));
        QVERIFY(lines.at(5).startsWith("SigIgn:"));
        const quint64 ignored = lines.at(5).mid(7).trimmed().toULongLong(nullptr, 16);
        QVERIFY2((ignored & (quint64(1) << (SIGPIPE - 1))) == 0, lines.at(5).constData());
        QVERIFY(!hasChildren());
    }

    // The caller's own signal mask is as it was after a start, whether the
    // program started or not: the start blocks every signal only around its
    // fork, and a mask left changed would hold this process's signals back
    // for good.
    void theCallersSignalMaskIsLeftAsItWas_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("started");
        QTest::newRow("started") << QByteArray("#!/bin/sh\nexit 0\n") << true;
        QTest::newRow("not a program") << QByteArray("this is no program\n") << false;
    }
    void theCallersSignalMaskIsLeftAsItWas()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, started);
        QTemporaryDir scratch;
        const QString program = scratch.filePath(u"program"_s);
        QVERIFY(writeProgram(program, content));

        sigset_t user;
        sigset_t previousMask;
        ::sigemptyset(&user);
        ::sigaddset(&user, SIGUSR1);
        // Set whole, not added to: what a step before left blocked must not
        // hide what this start leaves.
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, &user, &previousMask), 0);
        const auto restore = qScopeGuard([&] { ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr); });
        sigset_t before;
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);

        const vpkc::DetachedStart::Outcome outcome = vpkc::DetachedStart::start(program, {}, scratch.path());
        QCOMPARE(outcome.started(), started);

        sigset_t after;
        QCOMPARE(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
        for (int signal = 1; signal < NSIG; ++signal) {
            QVERIFY2(::sigismember(&after, signal) == ::sigismember(&before, signal),
                     qPrintable(u"signal %1 %2 blocked"_s.arg(signal).arg(::sigismember(&after, signal) ? u"now"_s
                                                                                                       : u"no longer"_s)));
        }
        QVERIFY(!hasChildren());
    }
};

TV_TEST_MAIN(TestDetachedStart)

#include "tst_detachedstart.moc"
