// The logger is where every diagnostic of the program ends up: each line must
// reach the day's file, standard error and the status window whole, in one
// order, from any thread, across midnight and when the disk refuses it.
#include "tests/support/Await.h"
#include "app/Logger.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Declared without a severity, the category lets debug messages through by default, which the
// qCDebug row relies on.
Q_LOGGING_CATEGORY(lcTestCategory, "tv.backend")

namespace {

// initTestCase() sets this pattern for the whole process. linePrefix and the expected fields are
// written against it, so they have to change together.
constexpr char programPattern[] = "%{time h:mm:ss ap} | %{category} | %{type} | %{message}";
// A 12-hour clock without a leading zero, then the three fields.
const QString linePrefix = uR"(^([1-9]|1[0-2]):[0-5]\d:[0-5]\d (am|pm) \| )"_s;

// Noon on a mid-June day: no time zone shifts its clocks near midnight then.
QDateTime fixedNow()
{
    // With no time zone given this is local time, the day by which the log files are named: here
    // Log-15-06-2030.txt.
    return QDateTime(QDate(2030, 6, 15), QTime(12, 0));
}

// Points file descriptor 2 at a temporary file until finish().
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        if (!m_file.open())
            qFatal("cannot create a file to capture standard error");
        // Text still buffered in stderr belongs to the old target, so it is written out before
        // descriptor 2 changes hands.
        std::fflush(stderr);
        // The duplicate keeps the original standard error open, so that finish() can put it back.
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    // A failing QVERIFY leaves the test function early. Restoring here as well keeps the output of
    // later tests out of the file.
    ~StandardErrorCapture() { finish(); }

    // The first call restores standard error and reads the file. Later calls, such as the
    // destructor's, return the same bytes again.
    QByteArray finish()
    {
        if (m_saved >= 0) {
            // This has to come before descriptor 2 is switched back, or the text still buffered
            // would go to the real standard error and be missing from the capture.
            std::fflush(stderr);
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            // The descriptor made by dup2() shares its file offset with m_file, so after the
            // writes the position is at the end of the text.
            m_file.seek(0);
            m_captured = m_file.readAll();
        }
        return m_captured;
    }

private:
    QTemporaryFile m_file;
    QByteArray m_captured;
    // Holds the duplicate of the original descriptor while the capture runs, and -1 once it has
    // been restored.
    int m_saved = -1;
};

// Gives an empty string both for a file that cannot be opened and for an empty one. A test that
// has to tell them apart checks that the file exists.
QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Replaces whatever the file held. A QVERIFY that fails in here returns only from this helper: the
// test is marked as failed, but its function runs on.
void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A thread stuck inside the logger holds its mutex for good, so nothing can be
// torn down any more: end the run instead of hanging it.
[[noreturn]] void abortRun(const char *what)
{
    // Standard output is used because descriptor 2 may still point at a StandardErrorCapture's
    // file, as it does while the concurrent writers are joined.
    std::fprintf(stdout, "FAIL!  : %s hangs inside the logger\n", what);
    // _Exit() runs no destructors or exit handlers and need not flush stdio, so the line is pushed
    // out first.
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
}

// When this returns, the thread has ended and its QThread may be destroyed; Qt treats destroying a
// running one as a fatal error.
void joinOrAbort(QThread *thread, const char *what)
{
    if (!thread->wait(QDeadlineTimer(60s)))
        abortRun(what);
}

// The index must be below spy.size(), so the callers first wait for the number of emissions they
// expect.
QString argument(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).toString();
}

} // namespace

// The tests share state that belongs to the whole process: the logger instance, its clock, the
// message handler, the message pattern and XDG_DATA_HOME. init() and cleanup() set up and undo
// most of it around each test and each data row, also when a check fails. A test that changes the
// pattern has to restore it itself.
class TestLogger : public QObject
{
    Q_OBJECT

public:
    // The way a line enters the logger: directly through write(), or through Qt's logging macros
    // and the installed message handler.
    enum class Source { Write, Info, Warning, CategoryDebug, CategoryCritical };
    Q_ENUM(Source)

private:
    // A fresh data folder per test, so every test sees only its own log files.
    std::unique_ptr<QTemporaryDir> m_data;
    QByteArray m_savedDataHome;
    QtMessageHandler m_testHandler = nullptr;
    // The time the fixed clock reports. The clock reads it at each call, so assigning to it moves
    // the logger's time without a new setClock().
    QDateTime m_now;

    // Worked out anew at each call, so it follows XDG_DATA_HOME when init() or a test changes it.
    QString logDirectory() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // The instance is owned by Logger, so the returned pointer holds only until the next
    // setInstance(), at the latest the one in cleanup(). Tests that need a fixed time or prepared
    // files set them up before this call, because starting already purges old files.
    Logger *startLogger()
    {
        Logger::setInstance(std::make_unique<Logger>(nullptr));
        return Logger::instance();
    }

    // m_now is read without a lock, so this suits tests that log from the main thread only. The
    // clock captures this object and is taken away again in cleanup().
    void useFixedClock(const QDateTime &now)
    {
        m_now = now;
        Logger::setClock([this] { return m_now; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Qt lets this variable override qSetMessagePattern(), so a value from the caller's
        // environment would change every expected line.
        qunsetenv("QT_MESSAGE_PATTERN");
        qSetMessagePattern(QString::fromLatin1(programPattern));
    }

    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->path()));
        // QtTest's own handler, to put back once the logger has restored Qt's default.
        m_testHandler = qInstallMessageHandler(nullptr);
        // Installing nullptr is how the current handler is read, but it leaves Qt's default in
        // place, so the handler just read goes straight back.
        qInstallMessageHandler(m_testHandler);
    }

    // The order matters: the logger goes first, while its clock and folder still exist, and the
    // test handler is installed after it, because the logger's end changes the handler. The folder
    // is removed last.
    void cleanup()
    {
        Logger::setInstance(nullptr);
        Logger::setClock({});
        qInstallMessageHandler(m_testHandler);
        // A variable that was unset before comes back set but empty, which the XDG base directory
        // rules treat as unset.
        qputenv("XDG_DATA_HOME", m_savedDataHome);
        m_data.reset();
    }

    void linesTakeTheProgramsFormat_data()
    {
        QTest::addColumn<Source>("source");
        QTest::addColumn<QString>("fields");

        QTest::newRow("write") << Source::Write << u"default | info | plain text"_s;
        QTest::newRow("qInfo") << Source::Info << u"default | info | from qInfo"_s;
        QTest::newRow("qWarning") << Source::Warning << u"default | warning | careful"_s;
        QTest::newRow("qCDebug") << Source::CategoryDebug << u"tv.backend | debug | categorised"_s;
        QTest::newRow("qCCritical") << Source::CategoryCritical << u"tv.backend | critical | broken"_s;
    }

    void linesTakeTheProgramsFormat()
    {
        QFETCH(Source, source);
        QFETCH(QString, fields);

        useFixedClock(fixedNow());
        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        // Begun after the logger has started, so that the capture holds only the line under test.
        StandardErrorCapture standardError;

        switch (source) {
        case Source::Write: logger->write(u"plain text"_s); break;
        case Source::Info: qInfo() << "from qInfo"; break;
        case Source::Warning: qWarning() << "careful"; break;
        case Source::CategoryDebug: qCDebug(lcTestCategory) << "categorised"; break;
        case Source::CategoryCritical: qCCritical(lcTestCategory) << "broken"; break;
        }

        // The copy is collected before the event loop gets a turn, so the line must be on standard
        // error by the time the logging call returns. The signal may come later and is waited for.
        const QByteArray copied = standardError.finish();
        QTRY_COMPARE(emitted.size(), 1);
        // Makes sure that the files looked at lie in the test's own folder and not in the real
        // user's.
        QVERIFY(logDirectory().startsWith(m_data->path()));
        const QString path = logDirectory() + u"/Log-15-06-2030.txt"_s;
        QVERIFY(QFile::exists(path));
        const QString text = readText(path);
        // The fields contain "|", which a pattern would read as an alternative, hence the
        // escaping. Without the multiline option ^ and $ refer to the whole text, so a second line
        // in the file fails the match.
        const QRegularExpression line(linePrefix + QRegularExpression::escape(fields) + u"\n$"_s);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(argument(emitted, 0), text);
        QCOMPARE(QString::fromLocal8Bit(copied), text);
    }

    void writeKeepsTheTextVerbatim_data()
    {
        QTest::addColumn<QString>("message");

        // QDebug puts quotes around a QString and escapes characters in it unless told not to.
        // This row and the backslash one would show such a change.
        QTest::newRow("quotation marks") << u"He said \"stop\" and 'go'"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("surrounding spaces") << u"  padded  "_s;
        QTest::newRow("backslash and non-ASCII") << u"C:\\Pharmacy\\Tōkyō – 5 €"_s;
    }

    void writeKeepsTheTextVerbatim()
    {
        QFETCH(QString, message);

        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        logger->write(message);

        QTRY_COMPARE(emitted.size(), 1);
        const QString line = argument(emitted, 0);
        // With an empty message this is " | default | info | " and the newline: the separators
        // stay although nothing follows them.
        const QString expectedEnd = u" | default | info | "_s + message + u'\n';
        QVERIFY2(line.endsWith(expectedEnd), qPrintable(line));
        QVERIFY(QRegularExpression(linePrefix).match(line).hasMatch());
        // The clock is the real one here, so the file name is asked of the logger. Comparing the
        // whole file also shows that starting the logger writes no line of its own.
        QCOMPARE(readText(logDirectory() + u'/' + Logger::currentLogFileName()), line);
    }

    void writeCarriesNoSourceLocation()
    {
        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        qSetMessagePattern(u"%{file}:%{line}:%{function}:%{category}:%{message}"_s);
        logger->write(u"where"_s);
        // The pattern holds for the whole process, so it is put back before the first check that
        // could leave the function. The line has taken the other pattern already, inside write().
        qSetMessagePattern(QString::fromLatin1(programPattern));

        QTRY_COMPARE(emitted.size(), 1);
        // Qt prints "unknown" for a missing file or function and 0 for a missing line, so this is
        // what an empty source location looks like.
        QCOMPARE(argument(emitted, 0), u"unknown:0:unknown:default:where\n"_s);
    }

    void quitLogsApplicationExit()
    {
        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        logger->quit();

        QTRY_COMPARE(emitted.size(), 1);
        QVERIFY(argument(emitted, 0).endsWith(u" | default | info | Application Exit\n"_s));
    }

    void isReachableFromQml()
    {
        QQmlEngine engine;
        Logger::setInstance(std::make_unique<Logger>(&engine));
        Logger *logger = Logger::instance();
        QCOMPARE(engine.rootContext()->contextProperty(u"Logger"_s).value<QObject *>(), logger);

        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        QObject probe;
        engine.rootContext()->setContextProperty(u"probe"_s, &probe);
        // The handler is connected before the write, so it receives the same line as the spy. The
        // probe's objectName carries that line back to C++.
        QQmlExpression expression(engine.rootContext(), nullptr,
                                  u"Logger.newMessageLogged.connect(function(line) { probe.objectName = line; });"
                                  u"Logger.write('from \"QML\"');"_s);
        expression.evaluate();
        QVERIFY2(!expression.hasError(), qPrintable(expression.error().toString()));

        QTRY_COMPARE(emitted.size(), 1);
        const QString line = argument(emitted, 0);
        QVERIFY2(line.endsWith(u"| default | info | from \"QML\"\n"_s), qPrintable(line));
        QCOMPARE(probe.objectName(), line);
    }

    void purgesLogFilesFourteenDaysOld_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("purged");

        QTest::newRow("today") << fixedNow() << u"Log-15-06-2030.txt"_s << false;
        QTest::newRow("13 days ago") << fixedNow() << u"Log-02-06-2030.txt"_s << false;
        // The limit counts whole days: 14 days before 15 June is 1 June, which goes, while 2 June
        // is 13 days back and stays.
        QTest::newRow("14 days ago") << fixedNow() << u"Log-01-06-2030.txt"_s << true;
        QTest::newRow("a year ago") << fixedNow() << u"Log-15-06-2029.txt"_s << true;
        QTest::newRow("tomorrow") << fixedNow() << u"Log-16-06-2030.txt"_s << false;
        QTest::newRow("14 days ago, at the first instant")
            << QDateTime(QDate(2030, 6, 15), QTime(0, 0)) << u"Log-01-06-2030.txt"_s << true;
        // One second before the row above, the date is still 14 June and the file only 13 days
        // old, so the limit falls exactly at midnight.
        QTest::newRow("14 days ago, a second short")
            << QDateTime(QDate(2030, 6, 14), QTime(23, 59, 59)) << u"Log-01-06-2030.txt"_s << false;
        // A log name without a valid date has no age to compare and is purged as well; 31 February
        // counts as no date.
        QTest::newRow("no date") << fixedNow() << u"Log.txt"_s << true;
        QTest::newRow("unreadable date") << fixedNow() << u"Log-foo.txt"_s << true;
        QTest::newRow("impossible date") << fixedNow() << u"Log-31-02-2030.txt"_s << true;
        // The dates in this row and the next two are decades past the limit, so only the mismatch
        // in the name, case included, keeps these files.
        QTest::newRow("lower-case name") << fixedNow() << u"log-01-01-2000.txt"_s << false;
        QTest::newRow("other extension") << fixedNow() << u"Log-01-01-2000.log"_s << false;
        QTest::newRow("upper-case extension") << fixedNow() << u"Log-01-01-2000.TXT"_s << false;
        QTest::newRow("not a log at all") << fixedNow() << u"settings.ini"_s << false;
    }

    void purgesLogFilesFourteenDaysOld()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, fileName);
        QFETCH(bool, purged);

        useFixedClock(now);
        QVERIFY(QDir().mkpath(logDirectory()));
        const QString path = logDirectory() + u'/' + fileName;
        writeText(path, "an earlier line\n");

        // Nothing is logged in this test, so the purge has to happen while the logger starts.
        startLogger();

        QCOMPARE(QFile::exists(path), !purged);
        // What is kept is kept intact; today's file is appended to, not replaced.
        if (!purged)
            QVERIFY(readText(path).startsWith(u"an earlier line\n"_s));
    }

    void foldersAreNeverPurged()
    {
        useFixedClock(fixedNow());
        // Name and date would both qualify for the purge, so only being a folder saves it.
        const QString folder = logDirectory() + u"/Log-01-01-2000.txt"_s;
        QVERIFY(QDir().mkpath(folder));

        startLogger();

        QVERIFY(QFileInfo(folder).isDir());
    }

    void switchesFileAtLocalMidnight()
    {
        // Half a second before midnight. On 15 June the file of 2 June is 13 days old and must
        // survive the start; on 16 June it reaches 14 days and has to go.
        useFixedClock(QDateTime(QDate(2030, 6, 15), QTime(23, 59, 59, 500)));
        QVERIFY(QDir().mkpath(logDirectory()));
        const QString fourteenDaysBeforeTomorrow = logDirectory() + u"/Log-02-06-2030.txt"_s;
        const QString thirteenDaysBeforeTomorrow = logDirectory() + u"/Log-03-06-2030.txt"_s;
        writeText(fourteenDaysBeforeTomorrow, "old\n");
        writeText(thirteenDaysBeforeTomorrow, "old\n");

        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        logger->write(u"before midnight"_s);
        QVERIFY(QFile::exists(fourteenDaysBeforeTomorrow));

        // The logger keeps running, so the new file and the second purge must both come from the
        // next write().
        m_now = QDateTime(QDate(2030, 6, 16), QTime(0, 0, 0, 200));
        logger->write(u"after midnight"_s);

        QTRY_COMPARE(emitted.size(), 2);
        // Each file must equal its one line exactly, so a line written to the wrong day, or to
        // both, is caught.
        QCOMPARE(readText(logDirectory() + u"/Log-15-06-2030.txt"_s), argument(emitted, 0));
        QCOMPARE(readText(logDirectory() + u"/Log-16-06-2030.txt"_s), argument(emitted, 1));
        QVERIFY(argument(emitted, 0).endsWith(u"| before midnight\n"_s));
        QVERIFY(argument(emitted, 1).endsWith(u"| after midnight\n"_s));
        QVERIFY(!QFile::exists(fourteenDaysBeforeTomorrow));
        QVERIFY(QFile::exists(thirteenDaysBeforeTomorrow));
    }

    void concurrentLinesStayWholeAndInOrder()
    {
        constexpr int linesPerThread = 2000;
        const QString padding(200, u'x');

        Logger *logger = startLogger();
        // The slot below has this object as its context and therefore runs in the main thread
        // whichever thread emits, so these two need no lock.
        QString emitted;
        int emittedLines = 0;
        connect(logger, &Logger::newMessageLogged, this, [&](const QString &line) {
            emitted += line;
            ++emittedLines;
        });

        // Each writer reports ready and then waits for go. Both are released together, so that
        // their loops overlap instead of running one after the other.
        QSemaphore ready;
        QSemaphore go;
        auto writer = [&](QChar tag, bool throughQInfo) {
            return QThread::create([&, tag, throughQInfo] {
                ready.release();
                go.acquire();
                for (int i = 0; i < linesPerThread; ++i) {
                    // A line reads "A 17 xxx...": the writer's tag, its running number and 200
                    // fill characters, long enough for a torn or mixed line to show.
                    const QString text = QString(tag) + u' ' + QString::number(i) + u' ' + padding;
                    if (throughQInfo)
                        qInfo().noquote() << text;
                    else
                        logger->write(text);
                }
            });
        };
        std::unique_ptr<QThread> first(writer(u'A', false));
        std::unique_ptr<QThread> second(writer(u'B', true));
        StandardErrorCapture standardError;
        first->start();
        second->start();
        ready.acquire(2);
        go.release(2);
        joinOrAbort(first.get(), "the first writer");
        joinOrAbort(second.get(), "the second writer");
        const QString copied = QString::fromLocal8Bit(standardError.finish());
        // The main thread was blocked in the joins, so the slot calls queued for it are delivered
        // only now.
        QVERIFY(tvtest::waitUntil([&] { return emittedLines == 2 * linesPerThread; }));

        const QString text = readText(logDirectory() + u'/' + Logger::currentLogFileName());
        const QRegularExpression wholeLine(
            linePrefix + u"default \\| info \\| (?<tag>[AB]) (?<index>\\d+) (?<padding>x+)$"_s);
        // The number expected next from writer A and from writer B. The order A0, B0, B1, A1
        // passes, as the threads may interleave freely; A0, A2 fails, because a line was lost or
        // overtaken.
        int next[2] = {0, 0};
        const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2 * linesPerThread);
        for (const QString &line : lines) {
            const auto match = wholeLine.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            QCOMPARE(match.capturedLength(u"padding"), padding.size());
            int &expected = next[match.captured(u"tag") == u"A"_s ? 0 : 1];
            QCOMPARE(match.captured(u"index").toInt(), expected);
            ++expected;
        }
        // The interleaving is not known beforehand, but the signal, the file and standard error
        // must all show the same one.
        QCOMPARE(emitted, text);
        QCOMPARE(copied, text);
    }

    void slotThatLogsDoesNotDeadlock()
    {
        Logger *logger = startLogger();
        // The logger lives in a thread of its own here, so that a slot stuck in
        // it ends the run after a while instead of hanging this thread too.
        QThread host;
        host.start();
        logger->moveToThread(&host);

        QMutex mutex;
        QStringList emitted;
        QList<QThread *> emittingThreads;
        connect(logger, &Logger::newMessageLogged, logger, [&](const QString &line) {
            {
                // Held only for the two appends. The qInfo() below may lead to another emission,
                // which must not find this mutex locked by its own thread.
                QMutexLocker locker(&mutex);
                emitted.append(line);
                emittingThreads.append(QThread::currentThread());
            }
            // Each step answers with the next one, three levels deep.
            static const QRegularExpression step(u"\\| step (\\d)\n$"_s);
            const auto match = step.match(line);
            // Step 0 is answered with 1, 1 with 2 and 2 with 3, where it stops: four lines in all.
            if (match.hasMatch() && match.captured(1).toInt() < 3)
                qInfo().noquote() << u"step %1"_s.arg(match.captured(1).toInt() + 1);
        }, Qt::DirectConnection);

        logger->write(u"step 0"_s);
        const bool allEmitted = QTest::qWaitFor([&] {
            QMutexLocker locker(&mutex);
            return emitted.size() >= 4;
        }, 20s);
        if (!allEmitted) {
            // Lines went missing, or the logger's thread is stuck: only a
            // thread that still answers can be cleaned up after.
            QSemaphore answered;
            // The call is queued to the logger's thread and runs only if that thread's event loop
            // still turns, which tells lost lines from a deadlock.
            QMetaObject::invokeMethod(logger, [&answered] { answered.release(); });
            if (!answered.tryAcquire(1, 5000))
                abortRun("logging from a slot of newMessageLogged");
        }
        // An object can be moved only from the thread it lives in, so the move runs there. It
        // blocks until done, because the host thread is stopped next and cleanup() destroys the
        // logger from the main thread.
        QMetaObject::invokeMethod(logger, [logger] { logger->moveToThread(QCoreApplication::instance()->thread()); },
                                  Qt::BlockingQueuedConnection);
        host.quit();
        host.wait();

        // The host thread has ended, so the lists can be read without the mutex.
        QCOMPARE(emitted.size(), 4);
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(emitted.at(i).endsWith(u"| step %1\n"_s.arg(i)), qPrintable(emitted.at(i)));
            QCOMPARE(emittingThreads.at(i), &host);
        }
        QCOMPARE(readText(logDirectory() + u'/' + Logger::currentLogFileName()), emitted.join(QString()));
    }

    // QML's console.log in the status window logs again for every line it
    // shows. Each round of emission must end so the event loop gets its turn:
    // the lines a slot logs are emitted on the next one.
    void slotThatLogsOnEveryLineLetsTheLoopRun()
    {
        Logger *logger = startLogger();
        constexpr int chain = 200;
        int echoes = 0;
        connect(logger, &Logger::newMessageLogged, this, [&](const QString &) {
            if (echoes < chain) {
                ++echoes;
                qInfo("echo");
            }
        });
        logger->write(u"first"_s);
        int echoesWhenTheLoopRan = -1;
        // A zero timer fires as soon as the event loop gets its turn and notes how far the chain
        // has come by then.
        QTimer::singleShot(0, this, [&] { echoesWhenTheLoopRan = echoes; });
        QVERIFY(QTest::qWaitFor([&] { return echoesWhenTheLoopRan >= 0; }, 20s));
        // Echoes emitted within the same round would bring the count to 200 before the timer
        // fires; one per round leaves it at a few.
        QVERIFY2(echoesWhenTheLoopRan < 5, qPrintable(QString::number(echoesWhenTheLoopRan)));
        // Nothing is lost on the way: the chain still runs to its end.
        QVERIFY(QTest::qWaitFor([&] { return echoes == chain; }, 20s));
        // The pattern leaves out the opening "first" line, so the count must be exactly the 200
        // echoes.
        QVERIFY(QTest::qWaitFor([&] {
            return readText(logDirectory() + u'/' + Logger::currentLogFileName()).count(u"| echo\n"_s) == chain;
        }, 20s));
    }

    void unwritableFolderStillDelivers_data()
    {
        QTest::addColumn<bool>("folderBlocked");

        QTest::newRow("folder cannot be made") << true;
        QTest::newRow("file cannot be opened") << false;
    }

    void unwritableFolderStillDelivers()
    {
        QFETCH(bool, folderBlocked);

        useFixedClock(fixedNow());
        if (folderBlocked) {
            // A plain file where a parent folder should be stops even root.
            writeText(m_data->filePath(u"blocker"_s), "not a folder");
            qputenv("XDG_DATA_HOME", QFile::encodeName(m_data->filePath(u"blocker/data"_s)));
        } else {
            // A folder under the name of today's file makes opening that file fail while the log
            // folder itself exists.
            QVERIFY(QDir().mkpath(logDirectory() + u"/Log-15-06-2030.txt"_s));
        }

        Logger *logger = startLogger();
        QSignalSpy emitted(logger, &Logger::newMessageLogged);
        StandardErrorCapture standardError;
        logger->write(u"still here"_s);
        qCWarning(lcTestCategory) << "and here";
        const QString copied = QString::fromLocal8Bit(standardError.finish());

        QTRY_COMPARE(emitted.size(), 2);
        QVERIFY(argument(emitted, 0).endsWith(u"| default | info | still here\n"_s));
        QVERIFY(argument(emitted, 1).endsWith(u"| tv.backend | warning | and here\n"_s));
        // Nothing but the two lines: no complaint about the missing file either.
        QCOMPARE(copied, argument(emitted, 0) + argument(emitted, 1));
        // Holds in both rows: either the path leads through a plain file and cannot exist, or a
        // folder still stands there.
        QVERIFY(!QFileInfo(logDirectory() + u"/Log-15-06-2030.txt"_s).isFile());
    }

    void messagesAfterTheLoggerIsGoneStayOutOfItsFile()
    {
        Logger *logger = startLogger();
        const QString path = logDirectory() + u'/' + Logger::currentLogFileName();
        logger->write(u"kept"_s);
        // Destroys the logger, after which messages go to Qt's default handler and so to standard
        // error. QtTest's handler returns only in cleanup().
        Logger::setInstance(nullptr);

        StandardErrorCapture standardError;
        qInfo("after the logger");
        const QString copied = QString::fromLocal8Bit(standardError.finish());

        QVERIFY(readText(path).endsWith(u"| kept\n"_s));
        QVERIFY(!readText(path).contains(u"after the logger"_s));
        QVERIFY(copied.contains(u"after the logger"_s));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included after it,
// at the end of the file.
TV_TEST_MAIN(TestLogger)
#include "tst_logger.moc"
