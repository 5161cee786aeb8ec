// The maintenance-tool backend against shell scripts standing in for the
// tool in the folder above the working directory: where it looks and which
// name wins, what counts as an update in what the tool prints, that one
// check runs at a time, that a launch leaves busy alone, and that a backend
// destroyed mid-check kills its tool and reports nothing.
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "toolbox/ifw/IfwApplicationUpdater.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The backend's signals in the order they came, as text.
struct Recorder {
    // The backend is used only to connect and is not kept, so a recorder may outlive it, as the
    // destruction test needs.
    explicit Recorder(ApplicationUpdater &backend)
    {
        QObject::connect(&backend, &ApplicationUpdater::busyChanged, &context,
                         [this](bool busy) { events.append(busy ? u"busy"_s : u"idle"_s); });
        QObject::connect(&backend, &ApplicationUpdater::hasUpdateChanged, &context,
                         [this](bool has) { events.append(has ? u"has update"_s : u"no update"_s); });
        QObject::connect(&backend, &ApplicationUpdater::updateDetailsChanged, &context,
                         [this](const QList<SoftwareUpdateDetail> &list) { events.append(u"details %1"_s.arg(list.size())); });
    }
    // Receiver of the connections: when a recorder goes before its backend, they end with it, and
    // no late signal reaches a lambda whose this is gone.
    QObject context;
    QStringList events;
};

int count(const QStringList &lines, const QString &text)
{
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(text); }));
}

} // namespace

class TestIfwUpdater : public QObject
{
    Q_OBJECT

    QString m_startFolder;
    std::unique_ptr<QTemporaryDir> m_root;

    // The install folder holds the tools; the program works one level down.
    QString installFolder() const { return m_root->path(); }
    // Path of a file in the install folder, used for the run logs and for the release files that
    // let a waiting tool go on.
    QString record(const QString &name) const { return m_root->filePath(name); }

    // A tool that records how it was started, prints `output`, and exits with
    // `code`; with `waitFor`, it first waits (a minute at most) for that file.
    void writeTool(const QString &name, const QByteArray &output, int code = 0, const QString &waitFor = {})
    {
        QFile tool(m_root->filePath(name));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The run is logged before any waiting, as "4711 --checkupdates" for process 4711, so a
        // test can learn the process id while the tool is held. Appending keeps the earlier runs
        // when the tool is written anew.
        QByteArray script = "#!/bin/sh\necho \"$$ $*\" >> '" + record(name + u".log"_s).toUtf8() + "'\n";
        // 1200 turns of 0.05 s make the minute, so a tool whose file never comes still ends by
        // itself.
        if (!waitFor.isEmpty())
            script += "i=0; while [ ! -e '" + waitFor.toUtf8() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
        // Passed as an argument to '%s', the output may hold percent signs and comes out without
        // an added newline. It stands in single quotes, so it must not contain one.
        script += "printf '%s' '" + output + "'\nexit " + QByteArray::number(code) + "\n";
        tool.write(script);
        // Closed before anything runs it: the content has to be flushed, and Linux refuses to
        // execute a file that is still open for writing.
        tool.close();
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // One entry for each start of the tool. A missing log gives an empty list, which is how a tool
    // that never ran looks.
    QStringList runs(const QString &name) const
    {
        QFile file(record(name + u".log"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Runs a check and waits for the tool to end.
    bool checkToTheEnd(IfwApplicationUpdater &backend, Recorder &recorder)
    {
        // The check's task is done while the tool may still be running, so its end is taken from
        // "idle". Clear the recorder before a second check, or the old "idle" ends the wait at
        // once. A tool that cannot start never gives "idle".
        if (!tvtest::await(backend.check(true)))
            return false;
        return tvtest::waitUntil([&] { return recorder.events.contains(u"idle"_s); }, 30s);
    }

private Q_SLOTS:
    void initTestCase() { m_startFolder = QDir::currentPath(); }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        QVERIFY(QDir(m_root->path()).mkpath(u"bin"_s));
        // The backend looks in the parent of the working directory, so standing in bin makes the
        // temporary folder the install folder.
        QVERIFY(QDir::setCurrent(m_root->filePath(u"bin"_s)));
    }

    void cleanup()
    {
        // The working directory belongs to the whole process; it is put back before the folder it
        // points into is deleted.
        QDir::setCurrent(m_startFolder);
        m_root.reset();
    }

    void aWorkingDirectoryAtTheRootStartsNothing()
    {
        // There is a tool to find in the install folder, so it is the working directory alone that
        // keeps it from starting.
        writeTool(u"updater.exe"_s, "update");
        QVERIFY(QDir::setCurrent(QDir::rootPath()));
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        QVERIFY(tvtest::await(backend.check(true)));
        QVERIFY(tvtest::await(backend.launch({})));
        // Two equal messages, one from the check and one from the launch; both tasks still
        // complete, and the log is the only sign of the failure.
        QCOMPARE(log.messages(u"tv.autoupdater"_s),
                 QStringList(2, u"Cannot find maintenance tool, application is in root directory"_s));
        QCOMPARE(recorder.events, QStringList());
    }

    void withoutAToolNothingStarts()
    {
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        QVERIFY(tvtest::await(backend.check(true)));
        QCOMPARE(log.messages(u"tv.autoupdater"_s),
                 QStringList{u"Cannot find maintenance tool, no executable found in parent directory"_s});
    }

    void theFirstNameWins()
    {
        writeTool(u"updater.exe"_s, "update");
        writeTool(u"Tolvane Updater.exe"_s, "update");
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        QVERIFY(checkToTheEnd(backend, recorder));
        QCOMPARE(runs(u"Tolvane Updater.exe"_s), QStringList());
        QCOMPARE(runs(u"updater.exe"_s).size(), 1);
        QVERIFY(runs(u"updater.exe"_s).first().endsWith(" --checkupdates"_L1));
        QCOMPARE(log.messages(u"tv.autoupdater"_s).first(),
                 u"Using maintenance tool path: \"%1\""_s.arg(installFolder() + u"/updater.exe"_s));

        // With the first name gone, the same backend must turn to the second, so the tool is
        // looked up anew for each check.
        QFile::remove(installFolder() + u"/updater.exe"_s);
        QVERIFY(tvtest::await(backend.check(true)));
        // Waits for the run log, because the recorder still holds the "idle" of the first check.
        QVERIFY(tvtest::waitUntil([&] { return runs(u"Tolvane Updater.exe"_s).size() == 1; }, 30s));
    }

    // Only what the tool printed and how it ended count, not its exit code.
    void whatThePrintedTextSays_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("found");
        QTest::newRow("an update list") << QByteArray("<updates><update name=tv version=1.14/></updates>") << 0
                                        << true;
        QTest::newRow("nothing printed") << QByteArray() << 0 << false;
        QTest::newRow("a warning") << QByteArray("Warning: no updates available") << 0 << false;
        QTest::newRow("an error") << QByteArray("Error during update check") << 0 << false;
        // Against the two rows before, this shows that the match on the words is case-sensitive.
        QTest::newRow("the words in lower case") << QByteArray("warning and error are fine here") << 0 << true;
        QTest::newRow("a list with a non-zero exit code") << QByteArray("<updates/>") << 1 << true;
    }
    void whatThePrintedTextSays()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(bool, found);
        writeTool(u"updater.exe"_s, output, exitCode);
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        QVERIFY(checkToTheEnd(backend, recorder));
        // The flag starts out false and is signalled only when it changes, so a check that finds
        // nothing gives no "no update" here. The details are signalled every time, though the list
        // is empty.
        const QStringList expected = found ? QStringList{u"busy"_s, u"details 0"_s, u"has update"_s, u"idle"_s}
                                           : QStringList{u"busy"_s, u"details 0"_s, u"idle"_s};
        QCOMPARE(recorder.events, expected);
        const QStringList messages = log.messages(u"tv.autoupdater"_s);
        QCOMPARE(count(messages, u"Maintenance tool process started"_s), 1);
        QCOMPARE(count(messages, u"Maintenance tool process finished"_s), 1);
        QCOMPARE(messages.contains(u"Update found \"%1\""_s.arg(QString::fromUtf8(output))), found);

        // The next check that finds nothing clears the flag again.
        if (found) {
            writeTool(u"updater.exe"_s, "Warning: nothing");
            // Without this the "idle" of the first check would satisfy the next wait. "no update"
            // is now expected, since the flag goes from true to false.
            recorder.events.clear();
            QVERIFY(checkToTheEnd(backend, recorder));
            QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 0"_s, u"no update"_s, u"idle"_s}));
        }
    }

    // A tool that cannot start reports an error without being busy first;
    // a crash clears what the last check found.
    void toolErrorsClearTheFlags()
    {
        // A first check that finds an update sets the flag, so that the crash below has something
        // to clear.
        writeTool(u"updater.exe"_s, "<updates/>");
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        QVERIFY(checkToTheEnd(backend, recorder));

        // This file is never created here, so the tool stays in its waiting loop until it is
        // killed.
        const QString release = record(u"release"_s);
        writeTool(u"updater.exe"_s, "<updates/>", 0, release);
        recorder.events.clear();
        QVERIFY(tvtest::await(backend.check(true)));
        QVERIFY(tvtest::waitUntil([&] { return recorder.events == QStringList{u"busy"_s}; }, 30s));
        // "busy" can come before the shell has written its log line. The log still has the line of
        // the first run, so two lines are needed before the last one names the running process.
        QVERIFY(tvtest::waitUntil([&] { return runs(u"updater.exe"_s).size() == 2; }, 30s));
        const qint64 pid = runs(u"updater.exe"_s).last().section(u' ', 0, 0).toLongLong();
        // A number that does not parse gives 0, and kill() with 0 would signal the test's own
        // process group.
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // The error clears the flags, the crash exit that follows finds nothing.
        const QStringList crashed{u"busy"_s, u"details 0"_s, u"no update"_s, u"idle"_s, u"details 0"_s};
        // Waits for the number of events and not for "idle", which is followed by one more
        // "details 0".
        QVERIFY2(tvtest::waitUntil([&] { return recorder.events.size() == crashed.size(); }, 30s),
                 qPrintable(recorder.events.join(u", "_s) + u" / "_s + runs(u"updater.exe"_s).join(u", "_s)));
        QCOMPARE(recorder.events, crashed);
        QVERIFY(log.lines().contains(u"tv.autoupdater|warning|Error occurred for maintenance tool process QProcess::Crashed"_s));

        // The file is still there to be found, but without its execute permission it cannot be
        // started.
        QVERIFY(QFile::setPermissions(installFolder() + u"/updater.exe"_s, QFile::ReadOwner | QFile::WriteOwner));
        recorder.events.clear();
        QVERIFY(tvtest::await(backend.check(true)));
        QVERIFY(tvtest::waitUntil([&] { return !recorder.events.isEmpty(); }, 30s));
        // No "busy" or "idle", as no process ran, and no "no update", as the crash had already
        // cleared the flag.
        QCOMPARE(recorder.events, QStringList{u"details 0"_s});
        QVERIFY(log.lines().contains(
            u"tv.autoupdater|warning|Error occurred for maintenance tool process QProcess::FailedToStart"_s));
    }

    void aSecondCheckWhileTheToolRunsIsRefused()
    {
        const QString release = record(u"release"_s);
        writeTool(u"updater.exe"_s, "<updates/>", 0, release);
        tvtest::LogCapture log;
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        QVERIFY(tvtest::await(backend.check(true)));
        QVERIFY(tvtest::waitUntil([&] { return recorder.events == QStringList{u"busy"_s}; }, 30s));
        // The refused check completes its task like an accepted one; only the warning tells them
        // apart.
        QVERIFY(tvtest::await(backend.check(true)));
        QVERIFY(log.lines().contains(
            u"tv.autoupdater|warning|Failed to check for updates as maintenance tool is currently running"_s));

        // Opening for writing creates the empty file the tool is waiting for, and the temporary
        // closes it again.
        QVERIFY(QFile(release).open(QIODevice::WriteOnly));
        QVERIFY(tvtest::waitUntil([&] { return recorder.events.contains(u"idle"_s); }, 30s));
        QCOMPARE(recorder.events, (QStringList{u"busy"_s, u"details 0"_s, u"has update"_s, u"idle"_s}));
        QCOMPARE(runs(u"updater.exe"_s).size(), 1);
    }

    // The launch's task is done once the tool is on its way; busy is the
    // check's alone.
    void aLaunchReturnsAtOnceAndLeavesBusyAlone()
    {
        writeTool(u"updater.exe"_s, "");
        IfwApplicationUpdater backend;
        Recorder recorder(backend);
        LaunchOptions options;
        options.downloadBeforeLaunch = true;
        options.startMinimized = true;
        QCoro::Task<void> launch = backend.launch(options);
        // Asked before any event loop has run: the launch must have finished without suspending.
        QVERIFY(launch.isReady());
        QVERIFY(tvtest::waitUntil([&] { return runs(u"updater.exe"_s).size() == 1; }, 30s));
        QVERIFY(runs(u"updater.exe"_s).first().endsWith(" --updater"_L1));
        // Delivers what is still pending, so that a "busy" caused by the launch would be recorded
        // before the list is compared.
        QCoreApplication::processEvents();
        QCOMPARE(recorder.events, QStringList());
    }

    void destroyingTheBackendKillsTheToolSilently()
    {
        const QString release = record(u"release"_s);
        writeTool(u"updater.exe"_s, "<updates/>", 0, release);
        auto backend = std::make_unique<IfwApplicationUpdater>();
        Recorder recorder(*backend);
        QVERIFY(tvtest::await(backend->check(true)));
        QVERIFY(tvtest::waitUntil([&] { return recorder.events == QStringList{u"busy"_s}; }, 30s));
        QVERIFY(tvtest::waitUntil([&] { return runs(u"updater.exe"_s).size() == 1; }, 30s));
        const qint64 pid = runs(u"updater.exe"_s).last().section(u' ', 0, 0).toLongLong();
        QVERIFY(pid > 0);

        // Destroyed with the tool held in its loop. Signal 0 below only asks whether the process
        // exists, and a zombie still does, so the failure expected there also shows that the tool
        // was reaped.
        backend.reset();
        QCoreApplication::processEvents();
        QCOMPARE(recorder.events, QStringList{u"busy"_s});
        // The tool was ended and reaped: its number is free.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
    }

    void theMetaTypeSystemCanBuildOne()
    {
        // newInstance() gives null unless the class has an invokable constructor without
        // arguments, and the cast below then fails the test.
        std::unique_ptr<QObject> built(IfwApplicationUpdater::staticMetaObject.newInstance());
        QVERIFY(qobject_cast<IfwApplicationUpdater *>(built.get()));
        QCOMPARE(built->parent(), nullptr);
        const QMetaObject &meta = IfwApplicationUpdater::staticMetaObject;
        QStringList methods;
        // Starting at methodOffset() leaves out the inherited methods, so the list is what this
        // class itself declares to the meta-object, in that order; a new slot or signal there
        // changes it.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
        QCOMPARE(methods, (QStringList{u"processStarted()"_s, u"processFinished(int,QProcess::ExitStatus)"_s,
                                     u"processError(QProcess::ProcessError)"_s}));
    }
};

TV_TEST_MAIN(TestIfwUpdater)
#include "tst_ifwupdater.moc"
