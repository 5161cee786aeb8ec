// A plain start whose update cannot be handed to the helper says so in a
// box; a start that waited on it meanwhile ends with the user's answer, and
// nothing starts the program again to fetch the same update and ask the
// same once more.

#include "tests/app/ProgramTests.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

class TestUpdateFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A plain start that finds an update and cannot hand it to the helper
    // (none is installed) says so in the "Update Error" box. A start
    // meanwhile (a click on the icon) waits, without a word, for as long as
    // the box is up, and the user's OK, which ends the program, ends it too:
    // nothing starts the program again to fetch the same update and show the
    // same box once more.
    void aStartWaitingWhileTheUpdateCannotBeHandedOverEndsWithTheUsersAnswer()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install({}, false));
        bed.publish(false);
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);

        Program first(bed.program(), environment);
        QVERIFY(first.started());
        const QString errorBox = u"^Update Error"_s;
        QVERIFY2(tvtest::waitUntil([&] { return display.windows(errorBox, true).size() == 1; }, 60s),
                 first.standardError().constData());
        Program second(bed.program(), environment);
        QVERIFY(second.started());
        tvtest::waitUntil([&] { return tvtest::instanceConnections(root) == 1 || !second.running(); }, 60s);
        QVERIFY2(second.running(), second.standardError().constData());

        // OK, the box's one button, with the key that chooses it.
        QVERIFY(display.key(u"Return"_s));
        QVERIFY2(first.waitForFinished(), first.standardError().constData());
        QVERIFY2(first.exitCode() == 1, first.standardError().constData());
        QVERIFY2(first.standardError().contains("| tv.vpk | warning | Exit with error\n"),
                 first.standardError().constData());
        // Not run in its place, to show the same box again.
        tvtest::waitUntil([&] { return !second.running() || display.windows(errorBox, true).size() == 1; }, 60s);
        QVERIFY2(display.windows(errorBox, true).isEmpty(), second.standardError().constData());
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains("| default | info | The running instance was ended by its user while "
                                                 "this start waited: this start ends as well\n"),
                 second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains(launch), second.standardError().constData());
        QVERIFY2(!second.standardError().contains("| tv.vpk |"), second.standardError().constData());
        // Both have ended, and nothing shows the box again.
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>());
        QCOMPARE(display.windows(errorBox, true), QStringList());
    }
};

TV_TEST_MAIN(TestUpdateFailure)

#include "tst_updatefailure.moc"
