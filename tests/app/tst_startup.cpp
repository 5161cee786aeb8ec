// The pieces main puts together: the single-instance key that keeps one
// program per executable file and the private folder its lock lives in, the
// first instance's answer to a later one,
// the auto-start entry (a path with blanks must start this program and no
// other), the update timer that must not start a second look while one runs,
// and the fonts.
#include "app/AutoStart.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "resources/ApplicationFonts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "toolbox/AutoUpdating/ApplicationUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Records the looks it is asked for; busy only when the test says so.
class RecordingUpdater : public ApplicationUpdater
{
public:
    QCoro::Task<void> check(bool downloadIfFound) override
    {
        checks << downloadIfFound;
        co_return;
    }
    QCoro::Task<void> launch(LaunchOptions) override { co_return; }
    void setBusy(bool busy) { Q_EMIT busyChanged(busy); }

    QList<bool> checks;
};

// Qt's permission flags of a Unix mode such as 0750 (the user's are the owner's).
QFile::Permissions modeFlags(int mode)
{
    const int owner = (mode >> 6) & 7;
    return QFile::Permissions::fromInt((owner << 12) | (owner << 8) | (((mode >> 3) & 7) << 4) | (mode & 7));
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(u"Tolvane Integration"_s);
    }

    void instanceKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");

        // The files do not exist, so their absolute paths are hashed.
        QTest::newRow("absolute path when there is no canonical one")
            << u"/nonexistent/Dir/Tolvane Integration.exe"_s << u"Tolvane Integration_1d1cdf48"_s;
        QTest::newRow("letter case changes the name, not the hash")
            << u"/NONEXISTENT/DIR/tolvane integration.exe"_s << u"tolvane integration_1d1cdf48"_s;
        QTest::newRow("complete base name keeps its inner dots")
            << u"/nonexistent/tv.1.13.exe"_s << u"tv.1.13_31e44613"_s;
        QTest::newRow("non-ASCII path hashed as UTF-8")
            << u"/nonexistent/Ärzte/Tolvane.exe"_s << u"Tolvane_102d81f9"_s;
    }

    void instanceKey()
    {
        QFETCH(QString, path);
        QFETCH(QString, key);

        QCOMPARE(::instanceKey(path), key);
    }

    // Two names of one file are one instance; two copies are two.
    void instanceKeyFollowsTheCanonicalPath()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(u"Program/tolvane-integration"_s);
        const QString copy = folder.filePath(u"Copy/tolvane-integration"_s);
        QVERIFY(QDir().mkpath(folder.filePath(u"Program"_s)));
        QVERIFY(QDir().mkpath(folder.filePath(u"Copy"_s)));
        for (const QString &path : {program, copy}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(program, folder.filePath(u"link"_s)));

        QCOMPARE(::instanceKey(folder.filePath(u"link"_s)), ::instanceKey(program));
        QCOMPARE(::instanceKey(folder.filePath(u"Copy/../Program/tolvane-integration"_s)), ::instanceKey(program));
        QVERIFY(::instanceKey(copy) != ::instanceKey(program));
        QVERIFY(::instanceKey(program).startsWith(u"tolvane-integration_"_s));
    }

    // The runtime folder only when it is the user's alone; otherwise a folder
    // of the cache made private, never the shared temporary folder.
    void instanceFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "<unset>", or a folder below the scratch folder
        QTest::addColumn<int>("permissions"); // of that folder; 0: a link to a private one
        QTest::addColumn<bool>("usesRuntime");
        QTest::newRow("private runtime folder") << u"run"_s << 0700 << true;
        QTest::newRow("runtime folder open to others") << u"run"_s << 0755 << false;
        QTest::newRow("runtime folder open to the group") << u"run"_s << 0710 << false;
        QTest::newRow("runtime folder is a link") << u"run"_s << 0 << false;
        QTest::newRow("runtime folder missing") << u"missing"_s << -1 << false;
        QTest::newRow("no runtime folder") << u"<unset>"_s << -1 << false;
    }

    void instanceFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(int, permissions);
        QFETCH(bool, usesRuntime);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QString path = scratch.filePath(runtime);
        if (permissions > 0) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(QFile::setPermissions(path, modeFlags(permissions)));
        } else if (permissions == 0) {
            QVERIFY(QDir().mkpath(scratch.filePath(u"private"_s)));
            QVERIFY(QFile::setPermissions(scratch.filePath(u"private"_s), QFile::ReadOwner | QFile::WriteOwner
                                                                                | QFile::ExeOwner));
            QVERIFY(QFile::link(scratch.filePath(u"private"_s), path));
        }
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&previous] { qputenv("XDG_RUNTIME_DIR", previous); });
        if (runtime == u"<unset>"_s)
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));

        const QString folder = ::instanceFolder();
        const QString cacheFolder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/instance"_s;
        QCOMPARE(folder, usesRuntime ? path : cacheFolder);
        QCOMPARE(QFileInfo(folder).permissions() & QFile::Permissions::fromInt(0x7777),
                 usesRuntime ? modeFlags(permissions)
                             : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                   | QFile::WriteUser | QFile::ExeUser);
    }

    void raiseMessages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("engine"); // 0 none, 1 without a window, 2 with a hidden window
        QTest::addColumn<QString>("warning");

        QTest::newRow("raise") << QByteArray("^RAISE\n\n") << 2 << QString();
        QTest::newRow("single line feed") << QByteArray("^RAISE\n") << 2 << u"Unhandled command: \"^RAISE\n\""_s;
        QTest::newRow("junk cut to 20 bytes") << QByteArray("0123456789abcdefghijKLMNOPQRST") << 2
                                               << u"Unhandled command: \"0123456789abcdefghij\""_s;
        QTest::newRow("raise with no window") << QByteArray("^RAISE\n\n") << 1
                                               << u"Unhandled command: \"^RAISE\n\n\""_s;
        QTest::newRow("raise with no engine") << QByteArray("^RAISE\n\n") << 0
                                               << u"Unhandled command: \"^RAISE\n\n\""_s;
    }

    void raiseMessages()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, engine);
        QFETCH(QString, warning);

        std::unique_ptr<QQmlApplicationEngine> qml;
        QQuickWindow *window = nullptr;
        if (engine >= 1) {
            qml = std::make_unique<QQmlApplicationEngine>();
            if (engine == 2) {
                qml->loadData("import QtQuick\nWindow { width: 100; height: 100; visible: false }");
                QCOMPARE(qml->rootObjects().size(), 1);
                window = qobject_cast<QQuickWindow *>(qml->rootObjects().first());
                QVERIFY(window);
            }
        }

        tvtest::LogCapture log;
        handleInstanceMessage(qml.get(), message);

        // The offscreen platform says it cannot raise; only our own answer counts.
        const QStringList warnings = log.messages(u"default"_s).filter(u"Unhandled command"_s);
        if (warning.isEmpty())
            QCOMPARE(warnings, QStringList());
        else
            QCOMPARE(warnings, QStringList{warning});
        if (window)
            QCOMPARE(window->isVisible(), warning.isEmpty());
    }

    void raiseRestoresAMinimisedWindow()
    {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 100; height: 100; visible: false }");
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        QVERIFY(window);
        window->setWindowStates(Qt::WindowMinimized);

        QVERIFY(raiseMainWindow(&engine));

        QVERIFY(window->isVisible());
        QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
    }

    void autoStartCommand_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("exec");

        const QStringList startArguments{u"--minimized"_s, u"--update"_s};
        QTest::newRow("plain path") << u"/opt/tolvane/tolvane-integration"_s << startArguments
                                    << u"\"/opt/tolvane/tolvane-integration\" --minimized --update"_s;
        QTest::newRow("blanks stay inside the quotes")
            << u"/opt/My Programs/Tolvane Integration/tolvane-integration"_s << startArguments
            << u"\"/opt/My Programs/Tolvane Integration/tolvane-integration\" --minimized --update"_s;
        // Quote, dollar, backtick and backslash are escaped for the command
        // line, and that backslash again for the file.
        QTest::newRow("characters a shell would read") << u"/opt/a\"b$c`d\\e/tv"_s << startArguments
                                                       << u"\"/opt/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e/tv\" --minimized --update"_s;
        QTest::newRow("percent is no field code") << u"/opt/100%/tv"_s << QStringList()
                                                  << u"\"/opt/100%%/tv\""_s;
        QTest::newRow("argument with a blank") << u"/opt/tv"_s << QStringList{u"--name"_s, u"two words"_s}
                                               << u"\"/opt/tv\" --name \"two words\""_s;
    }

    void autoStartCommand()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, exec);

        QCOMPARE(::autoStartCommand(program, arguments), exec);
    }

    void autoStartEntryIsWrittenReplacedAndRemoved()
    {
        const QString path = autoStartEntryPath();
        QCOMPARE(path, tvtest::TestEnvironment::instance()->root() + u"/config/autostart/Tolvane Integration.desktop"_s);
        const QString start = u"[Desktop Entry]\nType=Application\nName=Tolvane Integration\nExec=\""_s
            + QCoreApplication::applicationFilePath() + u'"';

        setAutoStart(true, {u"--update"_s});
        QCOMPARE(readAll(path), start + u" --update\n"_s);
        setAutoStart(true, {u"--minimized"_s, u"--update"_s});
        QCOMPARE(readAll(path), start + u" --minimized --update\n"_s);

        setAutoStart(false, {});
        QVERIFY(!QFile::exists(path));
    }

    void updateTimerLooksUnlessALookRuns()
    {
        auto *backend = new RecordingUpdater;
        AutoUpdater updater(backend);
        QTimer *timer = startAutoUpdateTimer(&updater);

        QCOMPARE(timer->parent(), &updater);
        QCOMPARE(timer->interval(), 600000);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(timer->isActive());
        QCOMPARE(backend->checks, QList<bool>());

        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, QList<bool>{true});

        backend->setBusy(true);
        QCOMPARE(updater.procState(), AutoUpdater::Running);
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, QList<bool>{true});

        backend->setBusy(false);
        QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
        QCOMPARE(backend->checks, (QList<bool>{true, true}));
    }

    // One process-wide font database: the missing file is tried first, then
    // the program's fonts, which must still all load, in order.
    void fontsLoadInOrderAndAMissingOneIsReported()
    {
        tvtest::LogCapture log;
        loadApplicationFonts({u":/fonts/Missing.ttf"_s});
        QCOMPARE(log.messages(u"default"_s), QStringList{u"Failed to load font file \":/fonts/Missing.ttf\""_s});

        log.clear();
        loadApplicationFonts();
        QCOMPARE(log.messages(u"default"_s), QStringList());
        QStringList families;
        QStringList italic;
        for (int id = 0; id < 4; ++id) {
            const QStringList found = QFontDatabase::applicationFontFamilies(id);
            QCOMPARE(found.size(), 1);
            families << found.first();
        }
        QCOMPARE(families, (QStringList{u"Arimo"_s, u"Arimo"_s, u"Montserrat"_s, u"Montserrat"_s}));
        QCOMPARE(QFontDatabase::applicationFontFamilies(4), QStringList());
        QVERIFY(QFontDatabase::styles(u"Arimo"_s).contains(u"Italic"_s));
        QVERIFY(QFontDatabase::styles(u"Montserrat"_s).contains(u"Italic"_s));
    }
};

TV_TEST_GUI_MAIN(TestStartup)
#include "tst_startup.moc"
