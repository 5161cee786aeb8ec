// The JSON buffer files of bulk extractions: after any sequence of appended
// rows, arrays and empty arrays the file is one JSON array that Qt and Python
// both read, its bytes are laid out as the upload side expects, and a file
// that could not be opened or written is reported as failed, never as done.
#include "tests/integration/contract/FakeIntegration.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>

namespace {

// One step of an extraction, by letter:
//   o  append the object {"n": k}
//   a  append the array [{"n": k}, {"n": k + 1}]
//   e  append an empty array
//   r  append the bytes {"n":k}, as a partner sent them
//   b  the caller's step after its last array: one byte back, two blanks
//   f  finish the file
struct Extraction {
    // Both arguments are kept as references, so the integration and the file have to outlive the
    // extraction.
    Extraction(FakeIntegration &integration, QFile &file)
        : integration(integration)
        , file(file)
    {
    }

    FakeIntegration &integration;
    QFile &file;
    // One counter serves the o, a and r steps, so a row's number tells its place: "oaf" writes 1,
    // then 2 and 3. A row that is lost, doubled or out of order then shows in a comparison.
    int next = 1;
    // The rows in the order they were handed over, kept in memory as the model to which the parsed
    // file is compared. Empty arrays add nothing to it.
    QJsonArray written;

    // Starts with a reset, then plays the letters from left to right. The result is true only if
    // the reset and all steps succeeded; in the append and finish steps the call stands before "&&
    // ok", so they still run after an earlier failure.
    bool run(QByteArrayView steps)
    {
        bool ok = integration.resetBufferFile(&file);
        for (char step : steps) {
            switch (step) {
            case 'o': {
                const QJsonObject row{{QStringLiteral("n"), next++}};
                written.append(row);
                ok = integration.appendObjectToBufferFile(row, &file) && ok;
                break;
            }
            case 'a': {
                QJsonArray rows;
                for (int i = 0; i < 2; ++i)
                    rows.append(QJsonObject{{QStringLiteral("n"), next++}});
                for (const QJsonValue &row : std::as_const(rows))
                    written.append(row);
                ok = integration.appendArrayToBufferFile(rows, &file) && ok;
                break;
            }
            case 'e':
                ok = integration.appendArrayToBufferFile(QJsonArray(), &file) && ok;
                break;
            case 'r': {
                const QJsonObject row{{QStringLiteral("n"), next++}};
                written.append(row);
                // The comma comes with the bytes here, unlike the o and a steps, which leave
                // separators to the integration. The last comma must not survive the finish: "rrf"
                // ends in {"n":2}] and not in ,].
                ok = integration.appendBytesToBufferFile(QJsonDocument(row).toJson(QJsonDocument::Compact) + ',', &file)
                     && ok;
                break;
            }
            case 'b':
                // One byte back and two written leaves the position one byte further on than
                // before. That decides where the closing bracket lands: "af" ends in "] " and a
                // newline, "abf" in " ]" and a newline. The step needs at least one byte before
                // the position.
                ok = file.seek(file.pos() - 1) && file.write("  ") == 2 && ok;
                break;
            case 'f': {
                // fileName() returns a copy, so replace() changes only the twin's name and leaves
                // the file's own alone.
                QFile twin(file.fileName().replace(QStringLiteral(".json"), QStringLiteral(".gzip")));
                ok = integration.finaliseBufferFile(QStringLiteral("script"), QDateTime(), false, &file, &twin,
                                                    QString()) && ok;
                break;
            }
            default:
                // A mistyped letter in a table stops the program instead of passing as a shorter
                // extraction.
                qFatal("unknown step %c", step);
            }
        }
        return ok;
    }
};

// Reads through a second QFile, so it sees only what has left the write buffer of the file under
// test. The placeholder for a failed open is neither empty nor valid JSON, so it can't be mistaken
// for an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every extraction with up to four appends, in every order; a sequence that
// ends with an array is finished both with and without the caller's step.
QList<QByteArray> allSequences()
{
    // Level holds the bodies of the current length and bodies collects all lengths, the empty one
    // included: 1 + 4 + 16 + 64 + 256 = 341.
    QList<QByteArray> bodies{QByteArray()};
    QList<QByteArray> level{QByteArray()};
    for (int length = 1; length <= 4; ++length) {
        QList<QByteArray> longer;
        for (const QByteArray &body : std::as_const(level))
            for (char step : {'o', 'a', 'e', 'r'})
                longer.append(body + step);
        bodies += longer;
        level = longer;
    }
    QList<QByteArray> sequences;
    for (const QByteArray &body : std::as_const(bodies)) {
        sequences.append(body + 'f');
        // Half of the 340 non-empty bodies end with a or e and get a second form, which makes 341
        // + 170 = 511 sequences.
        if (body.endsWith('a') || body.endsWith('e'))
            sequences.append(body + "bf");
    }
    return sequences;
}

// Keeps the process from writing files beyond `bytes` while it exists.
class FileSizeLimit
{
public:
    // The limit holds for the whole process, so other files written meanwhile, logs among them,
    // fall under it too. Keep the object's scope as small as the write that has to fail.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        // Only the soft limit is lowered. A process without privileges can't raise a hard limit
        // again, so lowering that one would keep the destructor from restoring the old value.
        limited.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }
    // A constructor can't return a failure, so callers check this first; without the limit the
    // write would succeed and the test would prove nothing.
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace

// Qt Test runs the private slots as test cases and feeds those that have a _data twin once per row
// of its table.
class TestBufferFile : public QObject
{
    Q_OBJECT

    QString path(const QString &name) const
    {
        return tvtest::TestEnvironment::instance()->appDataLocation() + QLatin1Char('/') + name;
    }

private Q_SLOTS:
    void bytesAreLaidOutAsTheUploadExpects_data()
    {
        // The column names have to match the variable names in the QFETCH calls of the test
        // itself.
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QByteArray>("bytes");

        // The common start of the files that open with an array of two rows. The blank after the
        // first bracket stands where the array's own "[" would be, since the file already has one.
        // It stops at the last brace because what follows depends on the next step.
        const QByteArray pair = "[ \n    {\n        \"n\": 1\n    },\n    {\n        \"n\": 2\n    }";
        QTest::newRow("no rows") << QByteArray("f") << QByteArray("[]");
        QTest::newRow("one row") << QByteArray("of") << QByteArray("[{\n    \"n\": 1\n}\n]");
        QTest::newRow("three rows") << QByteArray("ooof")
                                    << QByteArray("[{\n    \"n\": 1\n}\n,{\n    \"n\": 2\n}\n,{\n    \"n\": 3\n}\n]");
        QTest::newRow("array, caller's blanks") << QByteArray("abf") << pair + " ]\n";
        // The comma follows the brace directly: it stands where the array's closing newline was,
        // and the longer row covers the array's "]" and last newline, so nothing of them is left.
        QTest::newRow("array, then a row") << QByteArray("aof") << pair + ",{\n    \"n\": 3\n}\n]";
        QTest::newRow("row, array, caller's blanks")
            << QByteArray("oabf")
            << QByteArray("[{\n    \"n\": 1\n}\n, \n    {\n        \"n\": 2\n    },\n    {\n        \"n\": 3\n    } ]\n");
        QTest::newRow("two arrays") << QByteArray("aabf")
                                    << pair + ", \n    {\n        \"n\": 3\n    },\n    {\n        \"n\": 4\n    } ]\n";
        QTest::newRow("empty array alone") << QByteArray("ef") << QByteArray("[]");
        QTest::newRow("empty array alone, caller's blanks") << QByteArray("ebf") << QByteArray("[ ]");
        // The separator after the row must not be left in front of the closing bracket; a blank
        // stands there instead.
        QTest::newRow("row, empty array, caller's blanks") << QByteArray("oebf")
                                                           << QByteArray("[{\n    \"n\": 1\n}\n ]");
        // An empty array at the start leaves one blank behind and no comma, as no row stands
        // before the next one.
        QTest::newRow("empty array, then a row") << QByteArray("eof") << QByteArray("[ {\n    \"n\": 1\n}\n]");
        // The same bytes as "array, then a row": an empty array in between leaves no trace and no
        // second comma.
        QTest::newRow("array, empty array, row") << QByteArray("aeof") << pair + ",{\n    \"n\": 3\n}\n]";
        // Finished without the caller's step, the array's own "]" would follow
        // the file's: it becomes a blank.
        QTest::newRow("partner's bytes") << QByteArray("rrf") << QByteArray("[{\"n\":1},{\"n\":2}]");
        QTest::newRow("array, then partner's bytes") << QByteArray("arf") << pair + ",{\"n\":3}]";
        QTest::newRow("array, no caller's blanks") << QByteArray("af") << pair + "] \n";
    }

    void bytesAreLaidOutAsTheUploadExpects()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QByteArray, bytes);

        FakeIntegration integration;
        QFile file(path(QStringLiteral("corumlots_initialBufferScript.json")));
        Extraction extraction{integration, file};
        QVERIFY(extraction.run(steps));
        QCOMPARE(readAll(file.fileName()), bytes);
    }

    // Qt and Python read every file as the array of exactly the rows written.
    void everySequenceParsesWithQtAndPython()
    {
        const QList<QByteArray> sequences = allSequences();
        QDir folder(path(QStringLiteral("sequences")));
        // Making "." creates the folder itself, along with missing parents.
        QVERIFY(folder.mkpath(QStringLiteral(".")));

        QStringList files;
        QStringList expected;
        for (const QByteArray &steps : sequences) {
            FakeIntegration integration;
            // The steps are the file name, as in "oabf.json", so sequences don't overwrite each
            // other and a file left behind tells how it was made.
            QFile file(folder.filePath(QString::fromLatin1(steps) + QStringLiteral(".json")));
            Extraction extraction{integration, file};
            QVERIFY2(extraction.run(steps), steps.constData());

            QJsonParseError error;
            const QJsonDocument parsed = QJsonDocument::fromJson(readAll(file.fileName()), &error);
            QVERIFY2(error.error == QJsonParseError::NoError,
                     qPrintable(QString::fromLatin1(steps) + QStringLiteral(": ") + error.errorString()));
            QVERIFY2(parsed.isArray(), steps.constData());
            QCOMPARE(parsed.array(), extraction.written);

            files << file.fileName();
            // Compact output matches Python's separators=(',', ':') below, so the two can be
            // compared as plain text. This holds because each row is an object with one ASCII key
            // and an integer.
            expected << QString::fromUtf8(QJsonDocument(extraction.written).toJson(QJsonDocument::Compact));
        }

        // All files go to one Python process, which saves some 500 starts. The script prints one
        // line per file even for invalid JSON, since the decode errors are ValueErrors; that keeps
        // output line i in step with files, expected and sequences.
        const QStringList arguments = QStringList{
            QStringLiteral("-c"),
            QStringLiteral("import json, sys\n"
                           "for name in sys.argv[1:]:\n"
                           "    try:\n"
                           "        with open(name, 'rb') as f:\n"
                           "            print(json.dumps(json.load(f), separators=(',', ':')))\n"
                           "    except ValueError as e:\n"
                           "        print('invalid: ' + str(e))\n"),
        } + files;
        QProcess python;
        python.start(QStringLiteral("python3"), arguments);
        QVERIFY2(python.waitForFinished(60000), "python3 did not finish");
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(python.exitStatus(), QProcess::NormalExit);
        QCOMPARE(python.exitCode(), 0);
        // Dropping empty parts removes only the piece after the last newline; a file without rows
        // still prints "[]".
        const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), files.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i] == expected[i], qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(sequences[i]), lines[i])));
    }

    void resetDropsAnUnfinishedExtraction()
    {
        FakeIntegration integration;
        QFile file(path(QStringLiteral("fred_initialBufferPatient.json")));
        QVERIFY(integration.resetBufferFile(&file));
        QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("old"), 1}}, &file));
        QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("old"), 2}}, &file));
        // Makes sure the setup is the intended one: the reset below has to deal with a file that
        // is still open and holds two rows.
        QVERIFY(file.isOpen()); // the earlier run never finished

        // Capturing starts after the setup, so the log line checked at the end can only come from
        // the second reset.
        tvtest::LogCapture capture;
        QVERIFY(integration.resetBufferFile(&file));
        QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("new"), 1}}, &file));
        QFile twin(path(QStringLiteral("fred_initialBufferPatient.gzip")));
        QVERIFY(integration.finaliseBufferFile(QStringLiteral("patient"), QDateTime(), true, &file, &twin, QString()));

        // The exact comparison also shows leftovers: the two old rows were longer than the new
        // one, so without a truncation their tail would remain.
        QCOMPARE(readAll(file.fileName()), QByteArray("[{\n    \"new\": 1\n}\n]"));
        QVERIFY(capture.lines().contains(
            QStringLiteral("default|debug|IntegrationApi::resetBufferFile  : Removed buffer file")));
    }

    // A file closed between two appends is opened again where it ends.
    void aClosedFileGoesOnWhereItEnded()
    {
        FakeIntegration integration;
        QFile file(path(QStringLiteral("z_initialBufferOrders.json")));
        QVERIFY(integration.resetBufferFile(&file));
        QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("n"), 1}}, &file));
        // Closing loses the position, so the next append has to find the end of the file by
        // itself, without truncating it. The close before the finish asks the same of
        // finaliseBufferFile.
        file.close();
        QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("n"), 2}}, &file));
        file.close();
        QFile twin(path(QStringLiteral("z_initialBufferOrders.gzip")));
        QVERIFY(integration.finaliseBufferFile(QStringLiteral("orders"), QDateTime(), false, &file, &twin, QString()));
        QCOMPARE(readAll(file.fileName()), QByteArray("[{\n    \"n\": 1\n}\n,{\n    \"n\": 2\n}\n]"));
    }

    void aFileInAFolderNotYetMadeIsWritten()
    {
        FakeIntegration integration;
        // Declared before the files, so it is destroyed after them and removes the folder once
        // they are closed.
        QTemporaryDir root;
        QFile file(root.filePath(QStringLiteral("not/yet/made/x.json")));
        QFile twin(root.filePath(QStringLiteral("not/yet/made/x.gzip")));
        // The test makes none of the three folders, so this first call on the path must already
        // cope with their absence.
        QVERIFY(integration.resetBufferFile(&file));
        QVERIFY(integration.finaliseBufferFile(QStringLiteral("script"), QDateTime(), false, &file, &twin, QString()));
        QCOMPARE(readAll(file.fileName()), QByteArray("[]"));
    }

    void aFileThatFailedIsNeverHandedOnAsDone_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logLine");
        // The rows fail at different points: at the reset, at an append to a file that was not
        // opened, at one whose file has been removed, and in the middle of a write to an open
        // file.
        QTest::newRow("cannot be created") << QStringLiteral("create") << QStringLiteral("Error opening buffer file");
        // This name matches no branch in the test, so the append there runs without any
        // preparation.
        QTest::newRow("never reset") << QStringLiteral("no reset") << QStringLiteral("unable to open buffer file:");
        QTest::newRow("gone while closed") << QStringLiteral("gone") << QStringLiteral("unable to open buffer file:");
        QTest::newRow("disk full") << QStringLiteral("full") << QStringLiteral("Error writing buffer file");
    }

    void aFileThatFailedIsNeverHandedOnAsDone()
    {
        QFETCH(QString, failure);
        QFETCH(QString, logLine);

        QTemporaryDir root;
        QString name = root.filePath(QStringLiteral("rxone_initialBufferScript.json"));
        if (failure == QLatin1String("create")) {
            // A regular file where the folder should be.
            QFile blocker(root.filePath(QStringLiteral("blocker")));
            // A path that leads through a regular file can't be created even by root, whereas a
            // folder without write permission would not stop root.
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            name = blocker.fileName() + QStringLiteral("/rxone_initialBufferScript.json");
        }
        FakeIntegration integration;
        // The spies have to exist before the first call, as they record only what is emitted after
        // their construction.
        QSignalSpy done(&integration, &IntegrationApi::writeToFileComplete);
        QSignalSpy relayedDone(&integration, &IntegrationApi::dataExtractionComplete);
        QSignalSpy failed(&integration, &IntegrationApi::writeToFileFailed);
        QSignalSpy relayedFailed(&integration, &IntegrationApi::dataExtractionFailed);
        tvtest::LogCapture capture;

        QFile file(name);
        QFile twin(root.filePath(QStringLiteral("rxone_initialBufferScript.gzip")));
        // With 40000 characters the row can't fit under the limit of 1000 bytes used for the full
        // disk.
        const QJsonObject row{{QStringLiteral("text"), QString(40000, QLatin1Char('x'))}};
        bool appended = true;
        if (failure == QLatin1String("create")) {
            QVERIFY(!integration.resetBufferFile(&file));
        } else if (failure == QLatin1String("gone")) {
            QVERIFY(integration.resetBufferFile(&file));
            file.close();
            QVERIFY(QFile::remove(name));
        } else if (failure == QLatin1String("full")) {
            QVERIFY(integration.resetBufferFile(&file));
            // The limit ends with this block, so the next append and the finish run with space
            // available again. They show that one failed write spoils the extraction even if later
            // writes could succeed.
            FileSizeLimit limit(1000);
            QVERIFY(limit.ok());
            appended = integration.appendObjectToBufferFile(row, &file);
        }
        // The append comes first so that it runs in all cases; "&& appended" keeps the earlier
        // failure of the full disk, which a success here would otherwise hide.
        appended = integration.appendObjectToBufferFile(row, &file) && appended;
        QVERIFY(!appended);

        QVERIFY(!integration.finaliseBufferFile(QStringLiteral("script"), QDateTime(), false, &file, &twin,
                                                QStringLiteral("t")));
        QCOMPARE(done.count(), 0);
        QCOMPARE(failed.count(), 1);
        // The signal carries the file's name, the script name given to finaliseBufferFile, and the
        // identifier() of FakeIntegration.
        QCOMPARE(failed.at(0),
                 (QVariantList{name, QStringLiteral("script"), QStringLiteral("corumlots")}));
        // The direct signals are counted right after the call, while the relayed one is given time
        // to arrive. Only then does a count of zero for its counterpart say something.
        QVERIFY(tvtest::waitUntil([&] { return relayedFailed.count() == 1; }));
        QCOMPARE(relayedDone.count(), 0);
        const QStringList lines = capture.lines();
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(logLine); }),
                 qPrintable(lines.join(QLatin1Char('\n'))));

        // The next extraction starts clean.
        if (failure != QLatin1String("create")) {
            // The same integration and file objects are used again, so the reset has to clear the
            // remembered failure as well as the old bytes. The "create" case is left out because
            // its blocker still stands in the way.
            QVERIFY(integration.resetBufferFile(&file));
            QVERIFY(integration.appendObjectToBufferFile(QJsonObject{{QStringLiteral("n"), 1}}, &file));
            QVERIFY(integration.finaliseBufferFile(QStringLiteral("script"), QDateTime(), false, &file, &twin,
                                                   QString()));
            // Counted since the start of the test, so the one success is this second extraction.
            QCOMPARE(done.count(), 1);
            QCOMPARE(readAll(name), QByteArray("[{\n    \"n\": 1\n}\n]"));
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included here,
// after the class.
TV_TEST_MAIN(TestBufferFile)
#include "tst_bufferfile.moc"
