// The program as a whole: it starts, logs its launch into the per-user log
// folder and, told to stop by the service manager or a Ctrl+C, ends cleanly
// through its event loop.
#include "tests/support/Await.h"
#include "tests/support/TestMain.h"
#include "tvversion.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class TestMain : public QObject
{
    Q_OBJECT

    // The program's private user folders and process settings, under root.
    static QProcessEnvironment programEnvironment(const QTemporaryDir &root)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[variable, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                               {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                               {"XDG_RUNTIME_DIR", "runtime"}}) {
            const QString path = root.filePath(QString::fromLatin1(folder));
            QDir().mkpath(path);
            environment.insert(QString::fromLatin1(variable), path);
        }
        QFile::setPermissions(root.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.remove(u"QT_MESSAGE_PATTERN"_s);
        // Qt and QML keep some memory until exit on purpose.
        const QString asan = environment.value(u"ASAN_OPTIONS"_s);
        environment.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') + u"detect_leaks=0"_s);
        return environment;
    }

private Q_SLOTS:
    void quitsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");

        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void quitsCleanlyOnSignal()
    {
        QFETCH(int, signal);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = programEnvironment(root);

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProgram(QStringLiteral(TV_PROGRAM_PATH));
        QByteArray standardError;
        connect(&program, &QProcess::readyReadStandardError, this,
                [&] { standardError += program.readAllStandardError(); });
        program.start();
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));

        const QByteArray launch = "| default | info | Application Launch ( Version " + QByteArray(tv::applicationVersion) + " )\n";
        QVERIFY2(tvtest::waitUntil([&] { return standardError.contains(launch); }, 60s), standardError.constData());

        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(60000));
        standardError += program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 0, standardError.constData());
        QVERIFY2(standardError.contains("| default | info | Application Exit\n"), standardError.constData());

        const QDir logFolder(root.filePath(u"data/Tolvane Technology/Tolvane Integration"_s));
        const QStringList logs = logFolder.entryList({u"Log-*.txt"_s}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY(QRegularExpression(u"^Log-\\d\\d-\\d\\d-\\d{4}\\.txt$"_s).match(logs.first()).hasMatch());
        QFile log(logFolder.filePath(logs.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 2);
        const QString prefix = uR"(^([1-9]|1[0-2]):[0-5]\d:[0-5]\d (am|pm) \| default \| info \| )"_s;
        QVERIFY2(QRegularExpression(prefix + u"Application Launch \\( Version 1\\.13\\.20 \\)$"_s)
                     .match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        QVERIFY2(QRegularExpression(prefix + u"Application Exit$"_s).match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
    }

    // A configured cipher key of the wrong size would make every enciphered
    // setting written from now on unreadable later: the program says which
    // setting is wrong and does not start.
    void refusesToStartWithAnUnusableCipherKey()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = programEnvironment(root);
        environment.insert(u"TV_CIPHER_KEY"_s, u"tooShort"_s);

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(TV_PROGRAM_PATH), QStringList());
        QVERIFY(program.waitForFinished(60000));
        const QByteArray standardError = program.readAllStandardError();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(standardError.contains("The settings cipher key (TV_CIPHER_KEY) must be 16, 24 or 32 bytes long, not 8."),
                 standardError.constData());
        QVERIFY2(!standardError.contains("Application Launch"), standardError.constData());
        QVERIFY(!QFile::exists(root.filePath(u"config/Tolvane Technology/Quellmark.ini"_s)));
    }
};

TV_TEST_MAIN(TestMain)
#include "tst_main.moc"
