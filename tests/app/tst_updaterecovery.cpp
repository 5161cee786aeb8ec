// An update at logon that its helper never finished, on the built program
// with the real helper: a power cut (every process of the sandbox stopped
// and killed at once) after the install and the update changed places, with
// the updated program held before it said that it started, is undone by the
// next logon start before anything else, which then runs the installed
// version (also when the updated program is a build that fails to start,
// which the start begins as); one after the updated program said it started
// is kept, and the previous install left beside it removed. A roll-back that
// cannot put the previous install back (the install's parent read-only)
// starts the previous program from where it lies, says so, and a start once
// the folder is writable again puts it back.

#include "tests/app/ProgramTests.h"
#include "tests/support/ReadOnlyFolder.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

namespace {

const QStringList atLogon{u"--minimized"_s, u"--update"_s};

// A click on the icon of the install that brings the running program's
// window forward, its page shown, and ends; why not, when it did not.
QByteArray raisedByAClick(const UpdateBed &bed, const QProcessEnvironment &environment,
                          const tvtest::XDisplay &display, qint64 running)
{
    const QByteArray why = tvtest::raisedByALaterStart(display, bed.program(), environment, running);
    if (why.isEmpty() && !tvtest::programPageShown(display, running))
        return "no page shown";
    return why;
}

// Whether the process runs the file at `path`: by the file itself, which a
// folder moved, or a mount gone, does not change.
bool runs(qint64 processId, const QString &path)
{
    struct stat running{};
    struct stat file{};
    return ::stat(QFile::encodeName(u"/proc/%1/exe"_s.arg(processId)).constData(), &running) == 0
        && ::stat(QFile::encodeName(path).constData(), &file) == 0 && running.st_dev == file.st_dev
        && running.st_ino == file.st_ino;
}

} // namespace

class TestUpdateRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aPowerCutBeforeTheUpdatedProgramStartedIsUndoneAtTheNextLogon_data()
    {
        QTest::addColumn<NewProgram>("newProgram");
        QTest::newRow("a bad update, which fails to start") << NewProgram::FailsToStart;
        QTest::newRow("a sound update, its program held") << NewProgram::ThisProgram;
    }

    // At logon the program hands an update over; the helper puts it in the
    // install's place and starts it, and the power goes before the updated
    // program has said that it started. At the next logon the install's
    // program is the updated one; its start finds the update never
    // confirmed and nobody at work on it, puts the previous install back
    // before anything else and runs it in its own place, which says why in
    // its log and leaves the update to a later look; a click brings its
    // window forward. Nothing is left beside the install.
    void aPowerCutBeforeTheUpdatedProgramStartedIsUndoneAtTheNextLogon()
    {
        QFETCH(NewProgram, newProgram);

        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        const QByteArray installed = QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256);
        bed.publish(false, newProgram);
        QVERIFY(bed.holdUpdatedProgram());
        const QProcessEnvironment &environment = sandbox.environment;

        Program first(bed.program(), environment, atLogon);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        QVERIFY2(bed.waitForUpdatedProgramStarted(), bed.applyLog().constData());
        QVERIFY(tvtest::cutThePower(root));
        bed.releaseUpdatedProgram();

        Program next(bed.program(), environment, atLogon, Program::ErrorOutput::Holdable);
        QVERIFY(next.started());
        const qint64 running = tvtest::oneSandboxProcess(root);
        const auto all = [&] { return next.standardError() + "\n----\n" + bed.applyLog(); };
        QVERIFY2(running > 0, all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return programLogLines(root).size() > 3; }, 120s), all().constData());
        QCOMPARE(QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256), installed);
        QVERIFY(!bed.isUpdateInPlace());
        QCOMPARE(bed.besideTheInstall(), QStringList());
        QCOMPARE(bed.journalField("state"), QByteArray());
        const QByteArray log = bed.applyLog();
        QVERIFY2(log.contains("Found the update exchanged and its helper gone: The update was cut off before its "
                              "program said that it had started\n"),
                 log.constData());
        QVERIFY2(log.contains("Put the previous install back in " + QFile::encodeName(bed.folder()) + '\n'),
                 log.constData());
        const QStringList lines = programLogLines(root);
        QVERIFY2(!lines.filter(u"| tv.vpk | warning | The update was not applied, and this version started again: "
                               "The update was cut off before its program said that it had started"_s)
                      .isEmpty(),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(!lines.filter(u"| tv.vpk | warning | Update to 1.13.21 kept back for now, a later look tries it "
                               "again: The update was cut off"_s)
                      .isEmpty(),
                 qPrintable(lines.join(u'\n')));
        // The installed version, run from the install.
        QVERIFY(runs(running, bed.program()));
        const QByteArray raised = raisedByAClick(bed, environment, display, running);
        QVERIFY2(raised.isEmpty(), raised.constData());
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{running});
    }

    // The updated program says that it started (its window shows its page);
    // its helper, held still, never hears of it before the power goes. The
    // next logon start keeps the update and removes the previous install the
    // helper left beside it.
    void aPowerCutAfterTheUpdatedProgramStartedKeepsTheUpdate()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        bed.publish(false, NewProgram::ThisProgram);
        QVERIFY(bed.holdUpdatedProgram());
        const QProcessEnvironment &environment = sandbox.environment;

        // Shown, so that its page tells when it has said it started.
        Program first(bed.program(), environment, {u"--update"_s}, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        QVERIFY2(bed.waitForUpdatedProgramStarted(), bed.applyLog().constData());
        const qint64 helper = bed.helperProcess();
        QVERIFY(helper > 0);
        QVERIFY(bed.stopOutsideTheJournalLock(helper));
        bed.offerNoUpdate();
        bed.releaseUpdatedProgram();
        qint64 updated = 0;
        QVERIFY(tvtest::waitUntil(
            [&] {
                for (const qint64 process : tvtest::sandboxProcesses(root)) {
                    if (process != helper && runs(process, bed.program()))
                        updated = process;
                }
                return updated != 0;
            },
            60s));
        QVERIFY2(tvtest::programPageShown(display, updated), (first.standardError() + bed.applyLog()).constData());
        // The power goes only once the journal says the update is confirmed,
        // as the updated program writes before it tells its helper.
        QVERIFY2(tvtest::waitUntil([&] { return bed.journalField("state") == "confirmed"; }, 60s),
                 (first.standardError() + bed.applyLog()).constData());
        QCOMPARE(bed.besideTheInstall().size(), 1);
        QVERIFY(tvtest::cutThePower(root));

        Program next(bed.program(), environment, atLogon);
        QVERIFY(next.started());
        const qint64 running = tvtest::oneSandboxProcess(root);
        QVERIFY2(running > 0, next.standardError().constData());
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return bed.applyLog().contains(
                             "Found the update confirmed and its helper gone: removed the previous install in ");
                     },
                     60s),
                 (next.standardError() + bed.applyLog()).constData());
        QCOMPARE(bed.besideTheInstall(), QStringList());
        QVERIFY(bed.isThisProgramInPlace());
        QCOMPARE(bed.journalField("state"), QByteArray());
        const QByteArray raised = raisedByAClick(bed, environment, display, running);
        QVERIFY2(raised.isEmpty(), raised.constData());
    }

    // The update's program fails to start; as it ends, the install's parent
    // is read-only (a locked-down share, a disk gone read-only), so the
    // helper cannot put the previous install back. It starts the previous
    // program from the folder aside, where it lies, and says so; a click
    // brings its window forward. Once the folder may be written again, the
    // next start puts the previous install back and nothing of the update
    // is left; the package is kept back until a newer one comes.
    void aRollBackThatCannotPutTheInstallBackRunsItFromWhereItLies()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed, u"disk"_s);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        const QByteArray installed = QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256);
        bed.publish(false, NewProgram::FailsToStart);
        QVERIFY(bed.holdUpdatedProgram());
        const QProcessEnvironment &environment = sandbox.environment;

        Program first(bed.program(), environment, atLogon, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        QVERIFY2(bed.waitForUpdatedProgramStarted(), bed.applyLog().constData());
        std::optional<tvtest::ReadOnlyFolder> readOnly(std::in_place, bed.installParent());
        QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        bed.releaseUpdatedProgram();
        const auto all = [&] { return first.standardError() + "\n----\n" + bed.applyLog(); };
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Cannot put the previous install back"); },
                                   300s),
                 all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Left the previous install in "); }, 30s),
                 all().constData());
        const QStringList aside = bed.besideTheInstall();
        QVERIFY2(aside.size() == 1 && aside.first().startsWith(".Tolvane Integration.previous-"_L1), all().constData());
        const QString lies = bed.installParent() + u'/' + aside.first();
        const QByteArray log = bed.applyLog();
        QVERIFY2(log.contains("Cannot put the previous install back: Read-only file system; it is in "
                              + QFile::encodeName(lies) + '\n'),
                 log.constData());
        QVERIFY2(log.contains("Left the previous install in " + QFile::encodeName(lies) + " and started "
                              + QFile::encodeName(lies) + "/tolvane-integration\n"),
                 log.constData());
        QCOMPARE(bed.rolledBackMark(), bed.packageSha256());
        const qint64 running = tvtest::oneSandboxProcess(root);
        QVERIFY2(running > 0, all().constData());
        QVERIFY(runs(running, lies + u"/tolvane-integration"_s));
        QByteArray raised = raisedByAClick(bed, environment, display, running);
        QVERIFY2(raised.isEmpty(), (raised + "\n----\n" + all()).constData());

        // Writable again: the next start (another click) puts it back.
        readOnly.reset();
        raised = raisedByAClick(bed, environment, display, running);
        QVERIFY2(raised.isEmpty(), (raised + "\n----\n" + all()).constData());
        QCOMPARE(bed.besideTheInstall(), QStringList());
        QCOMPARE(bed.journalField("state"), QByteArray());
        QCOMPARE(QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256), installed);
        QVERIFY2(bed.applyLog().contains("Put the previous install back in " + QFile::encodeName(bed.folder()) + '\n'),
                 bed.applyLog().constData());
        QVERIFY(runs(running, bed.program()));
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{running});
    }
};

TV_TEST_MAIN(TestUpdateRecovery)

#include "tst_updaterecovery.moc"
