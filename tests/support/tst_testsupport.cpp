// The shared test support must itself be trustworthy: the servers answer as
// scripted, the bounded wait really bounds, and the private folders hold.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/Gzip.h"
#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestMain.h"
#include "tests/support/ThreadHold.h"
#include "tests/support/ToolRun.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Whether the process stands in a stop of its tracer's ("t" in its state).
bool standsInATracerStop(qint64 processId)
{
    // The kernel offers this file while the process exists, so failing to open it means there is
    // no such stop to report.
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The line reads like "42 (sh) t 1 ...", and the name in parentheses may itself hold blanks or
    // parentheses, so the state is looked for after the last one. Upper case "T", a stop by an
    // ordinary signal, does not count.
    return line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('t');
}

// Runs another program to its end, as a test that calls a tool does.
bool anotherProgramRunsToItsEnd()
{
    QProcess tool;
    tool.start(u"true"_s, QStringList());
    // The exit code means something once the process has ended, so it is read last; a program that
    // did not start or did not end in time gives false before that.
    return tool.waitForStarted(30000)
        && tvtest::waitUntil([&] { return tool.state() == QProcess::NotRunning; }, 30s) && tool.exitCode() == 0;
}

} // namespace

// Runs the shared test helpers against real processes, sockets and servers and checks what can be
// seen from outside: exit codes, files, replies and times. The process slots poll with
// tvtest::waitUntil and look into /proc, so they need Linux, a shell and, for the renames, Python.
// The network slots write their client as a coroutine and run it with tvtest::await, whose empty
// result stands for a wait that ran out. Each slot builds its own helpers, so the slots do not
// depend on their order.
class TestSupport : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    // In spite of its name this is emitted once, in awaitIsBounded, after the wait for it has been
    // given up.
    void neverEmitted();

private Q_SLOTS:
    void aThreadHeldAtAWriteIsHeldThereAndItsProgramRunsOn_data()
    {
        QTest::addColumn<bool>("another"); // the test runs another program while the hold watches

        QTest::newRow("nothing else run") << false;
        QTest::newRow("another program run to its end meanwhile") << true;
    }

    // A thread watched for a write of its program, run from system call to
    // system call, is held at that write, whatever else the test does
    // meanwhile, and its program counts as running all along; let go, it
    // writes and runs to its own end.
    void aThreadHeldAtAWriteIsHeldThereAndItsProgramRunsOn()
    {
        QFETCH(bool, another);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString go = folder.filePath(u"go"_s);
        // After the script, "sh" becomes $0 and the path becomes $1. The loop keeps the shell away
        // from its write until the test creates that file, which leaves time to put the hold in
        // place.
        tvtest::ProgramProcess program(u"/bin/sh"_s, QProcessEnvironment::systemEnvironment(),
                                       {u"-c"_s, u"while [ ! -e \"$1\" ]; do sleep 0.05; done; echo held here >&2; exit 3"_s,
                                        u"sh"_s, go});
        QVERIFY(program.started());
        // Kept in an optional so that reset() can end the hold in the middle of the test, while
        // the program goes on.
        std::optional<tvtest::ThreadHold> hold(std::in_place, program.processId(), 0, "held here");
        QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
        if (another)
            QVERIFY(anotherProgramRunsToItsEnd());
        // A program that is being traced must still count as running, here before the write and
        // again once it is held there.
        QVERIFY(program.running());
        // The shell finds the file, and comes to the write.
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error()));
        QVERIFY(program.running());
        // Held means before the write takes effect, so none of the text may have arrived yet.
        QVERIFY(!program.standardError().contains("held here"));
        QVERIFY(hold->letGo());
        hold.reset();
        // Taken now, so that the description below looks at the same process whatever happens to
        // the program meanwhile.
        const qint64 shell = program.processId();
        // Describes the process for the failure message, from the first nine lines of its status;
        // once the process has been collected there is no such file.
        const auto state = [shell] {
            QFile status(u"/proc/%1/status"_s.arg(shell));
            return status.open(QIODevice::ReadOnly) ? QString::fromLatin1(status.readAll()).section(u'\n', 0, 8)
                                                    : u"(gone)"_s;
        };
        QVERIFY2(tvtest::waitUntil([&] { return !program.running(); }, 30s), qPrintable(state()));
        // The script's own exit code shows that it reached its last command after the write, and
        // was not ended by the hold.
        QCOMPARE(program.exitCode(), 3);
        QVERIFY(program.standardError().contains("held here"));
    }

    // A thread watched for a rename is held just before it renames the path
    // named, and goes on from there to be held at its next rename, untraced
    // at no moment between; let go, it renames and runs to its own end.
    void aThreadHeldAtARenameGoesOnToTheNext()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString go = folder.filePath(u"go"_s);
        const QString first = folder.filePath(u"first"_s);
        const QString second = folder.filePath(u"second"_s);
        const QString third = folder.filePath(u"third"_s);
        QVERIFY(QFile(first).open(QIODevice::WriteOnly));
        // With -c, Python counts the arguments after the script from sys.argv[1], so that is the
        // file waited for and the three paths follow. The renames come directly one after the
        // other, with no pause in which a new hold could be set up.
        tvtest::ProgramProcess program(
            u"/usr/bin/python3"_s, QProcessEnvironment::systemEnvironment(),
            {u"-c"_s,
             u"import os, sys, time\nwhile not os.path.exists(sys.argv[1]): time.sleep(0.05)\n"
             "os.rename(sys.argv[2], sys.argv[3])\nos.rename(sys.argv[3], sys.argv[4])\nsys.exit(3)\n"_s,
             go, first, second, third});
        QVERIFY(program.started());
        // The tail of the path is enough to name the file, whose folder differs from run to run.
        std::optional<tvtest::ThreadHold> hold(std::in_place, program.processId(), 0, tvtest::ThreadHold::atRenameOf,
                                               "/first");
        QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
        QVERIFY(QFile(go).open(QIODevice::WriteOnly));
        QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error()));
        // The file still has its old name, so the thread stands before the rename and not behind
        // it.
        QVERIFY(QFile::exists(first));
        // Letting go and attaching again could miss the second rename, so the same hold moves on
        // to it.
        QVERIFY(hold->goOnToRenameOf("/second"));
        QVERIFY2(hold->waitUntilHeld(60s), qPrintable(hold->error()));
        // The first rename is complete and the second has not happened, which places the thread
        // exactly between the two.
        QVERIFY(QFile::exists(second) && !QFile::exists(first) && !QFile::exists(third));
        QVERIFY(program.running());
        QVERIFY(hold->letGo());
        hold.reset();
        QVERIFY(tvtest::waitUntil([&] { return !program.running(); }, 30s));
        // A rename that failed would raise an exception and end Python with 1, so 3 means that
        // both went through.
        QCOMPARE(program.exitCode(), 3);
        QVERIFY(QFile::exists(third));
    }

    void aProgramStoppedAtItsExecStaysUntilLetGo_data()
    {
        QTest::addColumn<bool>("another"); // the test runs another program meanwhile

        QTest::newRow("nothing else run") << false;
        // As a test that calls xdotool does while the program stands still.
        QTest::newRow("another program run to its end meanwhile") << true;
    }

    // A program started to stand still at its exec stays there, whatever
    // else the test does meanwhile, until it is let go; then it runs to its
    // own end.
    void aProgramStoppedAtItsExecStaysUntilLetGo()
    {
        QFETCH(bool, another);
        // The script would end at once if it ran, so finding the program still running later on
        // shows that it really stands still.
        tvtest::ProgramProcess stopped(u"/bin/sh"_s, QProcessEnvironment::systemEnvironment(),
                                       {u"-c"_s, u"exit 7"_s}, tvtest::ProgramProcess::ErrorOutput::Collected,
                                       tvtest::ProgramProcess::Launch::StoppedAtExec);
        QVERIFY(stopped.started());
        // Being started and having reached the stop are two moments, so the test waits for the
        // state to show before it goes on.
        QVERIFY(tvtest::waitUntil([&] { return standsInATracerStop(stopped.processId()); }, 30s));
        if (another)
            QVERIFY(anotherProgramRunsToItsEnd());
        const auto state = [&stopped] {
            QFile stat(u"/proc/%1/stat"_s.arg(stopped.processId()));
            return stat.open(QIODevice::ReadOnly) ? QString::fromLatin1(stat.readAll()) : u"(gone)"_s;
        };
        // If the program ended too early, its exit code tells whether the script ran, which gives
        // 7, or something else ended it.
        QVERIFY2(stopped.running(), qPrintable(u"exit code %1, the process: %2"_s.arg(stopped.exitCode()).arg(state())));
        // The launch itself set up this stop, so the program is let go through its own object and
        // no ThreadHold is involved.
        QVERIFY(stopped.letGo());
        QVERIFY(tvtest::waitUntil([&] { return !stopped.running(); }, 30s));
        QCOMPARE(stopped.exitCode(), 7);
    }

    void aProgramKilledWhileHeldIsSeenToEnd_data()
    {
        QTest::addColumn<bool>("atExec"); // held at its exec, rather than where it runs

        QTest::newRow("held where it runs") << false;
        QTest::newRow("stopped at its exec") << true;
    }

    // A program held (its main thread at once, or at its exec) that is
    // ended by force meanwhile, as a program in the place of one that does
    // not end in time ends it, is seen by the test to end, while the hold
    // is still in place.
    void aProgramKilledWhileHeldIsSeenToEnd()
    {
        QFETCH(bool, atExec);
        // The loop has no end of its own, so the program can be seen to end here through the
        // signal alone.
        tvtest::ProgramProcess program(u"/bin/sh"_s, QProcessEnvironment::systemEnvironment(),
                                       {u"-c"_s, u"while :; do sleep 0.05; done"_s},
                                       tvtest::ProgramProcess::ErrorOutput::Collected,
                                       atExec ? tvtest::ProgramProcess::Launch::StoppedAtExec
                                              : tvtest::ProgramProcess::Launch::Running);
        QVERIFY(program.started());
        // Stays empty for a program stopped at its exec, which the launch already holds. Declared
        // at this level, a hold lasts until the slot returns and so is still there when the
        // program is killed.
        std::optional<tvtest::ThreadHold> hold;
        if (!atExec) {
            hold.emplace(program.processId());
            QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
        }
        // Without this wait the signal might reach the program before it is held, and the slot
        // would test an ordinary kill.
        QVERIFY(tvtest::waitUntil([&] { return standsInATracerStop(program.processId()); }, 30s));
        // SIGKILL ends a process even in a tracer's stop, where other signals would wait for the
        // tracer.
        QVERIFY(::kill(pid_t(program.processId()), SIGKILL) == 0);
        // Linux reports the end of a traced process to its tracer first, and to a parent that is
        // another process after the tracer has collected it. A hold that did not do so would leave
        // the program looking alive here until the time runs out.
        QVERIFY(tvtest::waitUntil([&] { return !program.running(); }, 30s));
    }

    void privateFoldersHoldSettingsAndData()
    {
        auto *env = tvtest::TestEnvironment::instance();
        QVERIFY(env);
        {
            // The inner block matters: QSettings writes its changes at the latest when it is
            // destroyed, so the file is looked for after the closing brace.
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane Technology"),
                               QStringLiteral("Quellmark"));
            settings.setValue(QStringLiteral("probe"), 1);
            QCOMPARE(settings.fileName(), env->settingsFile());
        }
        QVERIFY(QFile::exists(env->settingsFile()));
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(env->root()));
    }

    void fakeHttpServerRecordsAndReplies()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen());
        // The queued reply serves one request and the standing one those that come after it, so
        // two equal requests get 201 and then 200.
        server.enqueue("POST", QStringLiteral("/api/login"), {201, R"({"token":"first"})", "application/json", {}});
        server.setStanding("POST", QStringLiteral("/api/login"), {200, R"({"token":"again"})", "application/json", {}});

        QNetworkAccessManager nam;
        // The coroutine uses the lambda's references after it has been suspended, so the lambda,
        // the manager and the server have to outlive the task. The body is taken by value and
        // lives in the coroutine's own frame.
        auto post = [&](QByteArray body) -> QCoro::Task<std::pair<int, QByteArray>> {
            QUrl url = server.baseUrl().resolved(QUrl(QStringLiteral("/api/login?x=1")));
            QNetworkRequest request(url);
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            request.setRawHeader("version", "1.1");
            std::unique_ptr<QNetworkReply> reply(co_await nam.post(request, body));
            co_return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        };
        auto first = tvtest::await(post("one"));
        // An empty optional means that the wait ran out, so this has to hold before the pair is
        // read.
        QVERIFY(first);
        QCOMPARE(first->first, 201);
        QCOMPARE(first->second, QByteArray(R"({"token":"first"})"));
        auto second = tvtest::await(post("two"));
        QVERIFY(second);
        QCOMPARE(second->first, 200);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        // The query is split off from the path, and it did not keep the request from matching the
        // replies scripted for the bare path.
        QCOMPARE(requests[0].path, QStringLiteral("/api/login"));
        QCOMPARE(requests[0].query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
        QCOMPARE(requests[0].header("version"), QByteArray("1.1"));
        QCOMPARE(requests[0].body, QByteArray("one"));
        QCOMPARE(requests[1].body, QByteArray("two"));

        auto unscripted = [&]() -> QCoro::Task<int> {
            std::unique_ptr<QNetworkReply> reply(co_await nam.get(QNetworkRequest(server.baseUrl().resolved(QUrl(QStringLiteral("/nope"))))));
            co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        // A request that nothing was scripted for is still answered. The fallback of 0 keeps a
        // wait that ran out from passing for the 404.
        QCOMPARE(tvtest::await(unscripted()).value_or(0), 404);
    }

    void fakeHttpServerHandlerAnswersAfterQueuedReplies()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen());
        // Must not be seen by the client: the handler for the same path goes before the standing
        // reply.
        server.setStanding("POST", QStringLiteral("/echo"), {500, "never", "text/plain", {}});
        server.setHandler("POST", QStringLiteral("/echo"), [](const tvtest::FakeHttpServer::Request &request) {
            return tvtest::FakeHttpServer::Reply{200, "echo:" + request.body, "text/plain", {}};
        });
        // Queued last and yet used first, so the order of the set-up calls does not decide.
        server.enqueue("POST", QStringLiteral("/echo"), {403, "queued", "text/plain", {}});

        QNetworkAccessManager nam;
        auto post = [&](QByteArray body) -> QCoro::Task<std::pair<int, QByteArray>> {
            QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("/echo"))));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain"));
            std::unique_ptr<QNetworkReply> reply(co_await nam.post(request, body));
            co_return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        };
        // The fallback pair has status 0, which matches no expected reply, so running out of time
        // fails the comparison.
        QCOMPARE(tvtest::await(post("a")).value_or(std::pair{0, QByteArray()}), (std::pair{403, QByteArray("queued")}));
        QCOMPARE(tvtest::await(post("b")).value_or(std::pair{0, QByteArray()}), (std::pair{200, QByteArray("echo:b")}));
        QCOMPARE(server.requests().size(), 2);
    }

    void fakeHttpServerSendsGzipHoldsAndStalls()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen());
        // These three go out in the order queued, one for each request to /z below; fields not
        // named keep their defaults.
        server.enqueue("GET", QStringLiteral("/z"), {.body = R"([{"a":1}])", .gzip = true});
        server.enqueue("GET", QStringLiteral("/z"), {.body = "late", .delay = 150ms});
        server.enqueue("GET", QStringLiteral("/z"), {.body = "never", .stall = true});

        QNetworkAccessManager nam;
        auto get = [&](QString target, std::chrono::milliseconds transferTimeout) -> QCoro::Task<QNetworkReply *> {
            QNetworkRequest request(QUrl(server.baseUrl().toString() + target));
            // Once this header is set by hand, Qt no longer unpacks the body itself, so both the
            // body and its Content-Encoding can be checked as they came over the wire.
            request.setRawHeader("Accept-Encoding", "gzip"); // read the body as sent
            request.setTransferTimeout(transferTimeout);
            co_return co_await nam.get(request);
        };

        // The task hands over a bare pointer, which is owned from here on; a wait that ran out
        // becomes null and fails the next check.
        std::unique_ptr<QNetworkReply> zipped(tvtest::await(get(QStringLiteral("/z?a=x%3Ay&b=%20"), 5s)).value_or(nullptr));
        QVERIFY(zipped);
        QCOMPARE(zipped->rawHeader("Content-Encoding"), QByteArray("gzip"));
        QCOMPARE(tvtest::gunzip(zipped->readAll()), std::optional<QByteArray>(R"([{"a":1}])"));
        // The target is kept as it was sent, with %3A and %20 still escaped, unlike the parsed
        // path and query.
        QCOMPARE(server.requests().last().target, QByteArray("/z?a=x%3Ay&b=%20"));

        QElapsedTimer elapsed;
        elapsed.start();
        std::unique_ptr<QNetworkReply> late(tvtest::await(get(QStringLiteral("/z"), 5s)).value_or(nullptr));
        QVERIFY(late);
        // Ten milliseconds under the delay of 150, since a timer may fire slightly early.
        QVERIFY(elapsed.elapsed() >= 140);
        QCOMPARE(late->readAll(), QByteArray("late"));
        QCOMPARE(server.inFlight(), 0);

        // The server will not finish this reply, so the client's own short time-out has to end the
        // wait.
        std::unique_ptr<QNetworkReply> stalled(tvtest::await(get(QStringLiteral("/z"), 300ms)).value_or(nullptr));
        QVERIFY(stalled);
        QCOMPARE(stalled->error(), QNetworkReply::OperationCanceledError); // the transfer time-out
        // The client has given up, but the server still counts the request because it has not
        // answered it.
        QCOMPARE(server.inFlight(), 1);
        // The requests came one after the other, so no two were open together even though one is
        // left over.
        QCOMPARE(server.maxInFlight(), 1);
    }

    // The HTTPS mode: a client that trusts the test CA is answered; one that
    // does not fails the handshake and the request never reaches a handler.
    void fakeHttpServerServesHttpsUnderTheTestCa()
    {
        tvtest::TestCertificateAuthority ca;
        QVERIFY2(ca.create(), qPrintable(ca.error()));
        tvtest::FakeHttpServer server;
        // Passing a TLS configuration is what turns the server to HTTPS; the other slots call
        // listen() without one.
        QVERIFY(server.listen(ca.serverConfiguration()));
        QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
        server.setStanding("GET", QStringLiteral("/secure"), {.body = "over tls"});

        // One access manager per client: a manager reuses an encrypted
        // connection it already holds, whatever the next request trusts.
        auto get = [&](bool trustTestCa) -> QCoro::Task<std::pair<QNetworkReply::NetworkError, QByteArray>> {
            QNetworkAccessManager nam;
            QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("/secure"))));
            // A copy of the default configuration: the test CA is added for this one request, and
            // the untrusting client still finds the default as it was.
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            if (trustTestCa)
                tls.addCaCertificate(ca.caCertificate());
            request.setSslConfiguration(tls);
            request.setTransferTimeout(5000);
            // Declared after the manager and so destroyed before it, which matters because the
            // manager is the reply's parent and would otherwise delete it too.
            std::unique_ptr<QNetworkReply> reply(co_await nam.get(request));
            co_return std::pair{reply->error(), reply->readAll()};
        };
        const auto trusted = tvtest::await(get(true));
        QVERIFY(trusted);
        QCOMPARE(trusted->first, QNetworkReply::NoError);
        QCOMPARE(trusted->second, QByteArray("over tls"));
        QCOMPARE(server.requests().size(), 1);

        const auto untrusted = tvtest::await(get(false));
        QVERIFY(untrusted);
        QCOMPARE(untrusted->first, QNetworkReply::SslHandshakeFailedError);
        // Still the one request of the trusting client: the failed handshake left nothing in the
        // record.
        QCOMPARE(server.requests().size(), 1);
    }

    // The latency holds back every reply, unscripted ones too, on top of
    // its own delay; each request keeps the time it arrived.
    void fakeHttpServerLatencyAndArrivals()
    {
        tvtest::FakeHttpServer server;
        QVERIFY(server.listen());
        server.setLatency(200ms);
        // The reply's own 100 ms add to the latency of 200, so this one takes about 300 ms and an
        // unscripted one about 200. The bounds below allow 10 ms less, for timers that fire early.
        server.setStanding("GET", QStringLiteral("/held"), {.body = "held", .delay = 100ms});

        QNetworkAccessManager nam;
        auto get = [&](QString path) -> QCoro::Task<std::pair<int, qint64>> {
            QElapsedTimer elapsed;
            elapsed.start();
            std::unique_ptr<QNetworkReply> reply(co_await nam.get(QNetworkRequest(QUrl(server.baseUrl().toString() + path))));
            co_return std::pair{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), elapsed.elapsed()};
        };
        const auto before = std::chrono::steady_clock::now();
        const auto held = tvtest::await(get(QStringLiteral("/held")));
        QVERIFY(held);
        QCOMPARE(held->first, 200);
        QVERIFY(held->second >= 290);
        const auto missing = tvtest::await(get(QStringLiteral("/nowhere")));
        QVERIFY(missing);
        QCOMPARE(missing->first, 404);
        QVERIFY(missing->second >= 190);

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].arrived >= before);
        // The second request is sent once the first has been answered, so the whole delay of the
        // first lies between the two arrivals. It would be close to nothing if the time of the
        // reply were kept instead.
        QVERIFY(requests[1].arrived - requests[0].arrived >= 290ms);
    }

    void fakeHttpServerDecodesGzipRequests()
    {
        // Built by hand, since decoding needs the body and the headers but no server.
        tvtest::FakeHttpServer::Request request;
        request.body = tvtest::gzip("payload");
        // Without a Content-Encoding header the body is returned as it is, even though it happens
        // to be gzip data.
        QCOMPARE(request.decodedBody(), std::optional<QByteArray>(tvtest::gzip("payload")));
        request.headers.append(QHttpHeaders::WellKnownHeader::ContentEncoding, "gzip");
        QCOMPARE(request.decodedBody(), std::optional<QByteArray>("payload"));
        // Gzip data ends with a checksum and a length of eight bytes together. Cutting three of
        // them leaves the data incomplete, which has to give no result rather than the part that
        // could be unpacked.
        request.body.chop(3);
        QCOMPARE(request.decodedBody(), std::nullopt);
    }

    void awaitIsBounded()
    {
        // Waits on a timer, so the result comes through the event loop and is not ready at the
        // moment await() is called.
        auto quick = []() -> QCoro::Task<int> {
            QTimer timer;
            timer.start(1ms);
            co_await timer;
            co_return 7;
        };
        QCOMPARE(tvtest::await(quick()).value_or(0), 7);

        auto hung = [this]() -> QCoro::Task<int> {
            co_await qCoro(this, &TestSupport::neverEmitted);
            co_return 1;
        };
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!tvtest::await(hung(), 100ms).has_value());
        // Far above the limit of 100 ms, so that a busy machine does not fail the test, but still
        // a bound.
        QVERIFY(elapsed.elapsed() < 5000);
        // The abandoned task may still finish later without touching freed state.
        Q_EMIT neverEmitted();
        // The signal wakes the abandoned coroutine, and this runs whatever that has queued. The
        // lambda and the test object it uses are still alive at this point.
        QCoreApplication::processEvents();

        auto throwing = []() -> QCoro::Task<int> {
            // Suspending first makes the exception come up later, from the event loop, and await()
            // has to carry it out to its caller.
            co_await QCoro::sleepFor(1ms);
            throw std::runtime_error("boom");
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, tvtest::await(throwing()));
    }

    void postgresClusterStartsAndStops()
    {
        tvtest::PostgresCluster cluster;
        QVERIFY2(cluster.start(), qPrintable(cluster.errorString()));
        QVERIFY(cluster.isRunning());
        // The semicolon and the closing brace have a meaning in ODBC connection strings, and here
        // they must get through as plain characters of the password.
        QVERIFY2(cluster.createDatabase(QStringLiteral("probe"), QStringLiteral("prober"), QStringLiteral("p;w}d")),
                 qPrintable(cluster.errorString()));
        QString out;
        QVERIFY2(cluster.execute(QStringLiteral("probe"), QStringLiteral("SELECT current_database();"), &out),
                 qPrintable(cluster.errorString()));
        QCOMPARE(out.trimmed(), QStringLiteral("probe"));
        // An error in the SQL has to come back as false, not just a failure to reach the server.
        QVERIFY(!cluster.execute(QStringLiteral("probe"), QStringLiteral("SELECT * FROM missing_table;")));

        // Read while the server runs, since it is needed after stop() to show that nothing listens
        // there any more.
        const quint16 port = cluster.port();
        cluster.stop();
        QVERIFY(!cluster.isRunning());
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(!socket.waitForConnected(1000));
    }

    // A paused server still takes connections but answers nothing until it
    // goes on, its backends stopped with it; and a paused server still stops
    // (it would otherwise outlive the test).
    void postgresClusterPausesAndResumes()
    {
        tvtest::PostgresCluster cluster;
        QVERIFY2(cluster.start(), qPrintable(cluster.errorString()));
        QVERIFY(cluster.pause());
        QVERIFY(cluster.isPaused());
        // A second pause is refused, and the server stays paused.
        QVERIFY(!cluster.pause());

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, cluster.port());
        // The kernel completes connections for a listening socket by itself, so this succeeds
        // although no server process is running on.
        QVERIFY(client.waitForConnected(5000));
        // PostgreSQL's SSLRequest, which a running server answers with one byte.
        client.write(QByteArray::fromHex("0000000804d2162f"));
        QVERIFY(!client.waitForReadyRead(300));
        QVERIFY(cluster.resume());
        QVERIFY(!cluster.isPaused());
        // The same connection gets its answer now: the request waited in the socket while the
        // server was paused and was not lost.
        QVERIFY(client.waitForReadyRead(10000));
        QString out;
        QVERIFY2(cluster.execute(QStringLiteral("postgres"), QStringLiteral("SELECT 1;"), &out),
                 qPrintable(cluster.errorString()));
        QCOMPARE(out.trimmed(), QStringLiteral("1"));

        // Stopping has to work from the paused state without a resume() by the caller.
        QVERIFY(cluster.pause());
        cluster.stop();
        QVERIFY(!cluster.isRunning());
    }

    void toolRunsToItsEnd_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");

        // Both streams end up in one output, in the order in which the shell wrote them.
        QTest::newRow("output and error together") << u"echo out; echo err >&2"_s << QByteArray() << true << 0
                                                   << QByteArray("out\nerr\n");
        QTest::newRow("exit status") << u"exit 3"_s << QByteArray() << true << 3 << QByteArray();
        // The length is given because the input holds a zero byte, where a plain C string would
        // end.
        QTest::newRow("input") << u"cat"_s << QByteArray("line\n\0two", 9) << true << 0 << QByteArray("line\n\0two", 9);
        // More than a pipe holds, both ways: nothing waits on the other side.
        QTest::newRow("large input and output") << u"cat"_s << QByteArray(1 << 20, 'x') << true << 0
                                                << QByteArray(1 << 20, 'x');
        // The shell ends without reading its megabyte of input. Writing to a pipe that has lost
        // its reader must neither count as a failure of the run nor end the test with SIGPIPE.
        QTest::newRow("input left unread") << u"exit 0"_s << QByteArray(1 << 20, 'x') << true << 0 << QByteArray();
        // The shell kills itself. Such a run still counts as finished, with -1 in place of an exit
        // code.
        QTest::newRow("killed by a signal") << u"kill -9 $$"_s << QByteArray() << true << -1 << QByteArray();
        // The test's own descriptors beyond the standard three stay its own.
        QTest::newRow("no inherited descriptors") << u"ls /proc/self/fd | sort -n | tr '\\n' ' '"_s << QByteArray()
                                                  << true << 0 << QByteArray("0 1 2 3 ");
    }

    void toolRunsToItsEnd()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, input);
        QFETCH(bool, finished);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);

        // Held open while the tool runs, as a build script's lock would be.
        QTemporaryFile held;
        QVERIFY(held.open());
        const tvtest::ToolRun run = tvtest::ToolRun::run(u"/bin/sh"_s, {u"-c"_s, script}, input);
        // The error text must be empty exactly when the tool finished, so the two fields cannot
        // contradict each other.
        QVERIFY2(run.error.isEmpty() == finished, qPrintable(run.error));
        QCOMPARE(run.finished, finished);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(run.output, output);
    }

    void toolRunIsBoundedAndReportsWhatFailed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Named without a path, so the program has to be found by the usual search; the last
        // argument is the folder it runs in.
        const tvtest::ToolRun here = tvtest::ToolRun::run(u"pwd"_s, {}, {}, dir.path());
        QVERIFY2(here.succeeded(), qPrintable(here.error));
        QCOMPARE(here.output.trimmed(), QFile::encodeName(dir.path()));

        QElapsedTimer timer;
        timer.start();
        const tvtest::ToolRun stuck = tvtest::ToolRun::run(u"/bin/sleep"_s, {u"30"_s}, {}, {}, 300ms);
        QVERIFY(!stuck.finished);
        QCOMPARE(stuck.error, u"/bin/sleep did not finish"_s);
        // The bound lies under the 30 s that the tool would sleep, so waiting for its natural end
        // would fail here, while a slow machine still has room.
        QVERIFY2(timer.elapsed() < 20000, "the tool was not killed at its time-out");

        const tvtest::ToolRun missing = tvtest::ToolRun::run(u"/nonexistent/tool"_s, {});
        QVERIFY(!missing.finished);
        // The start of the message names the program; the reason after it is left open.
        QVERIFY2(missing.error.startsWith(u"/nonexistent/tool: "_s), qPrintable(missing.error));
    }

    void odbcConfigIsPrivate()
    {
        tvtest::OdbcTestConfig config;
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        // unixODBC looks for its driver list in the folder this variable names, so the config has
        // to stay alive while a test uses its drivers.
        QCOMPARE(qEnvironmentVariable("ODBCSYSINI"), config.directory());
        QFile ini(config.odbcinstPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        const QByteArray text = ini.readAll();
        QVERIFY(text.contains("[PostgreSQL Unicode]"));
        // Keeps the PostgreSQL driver from logging its traffic with the server.
        QVERIFY(text.contains("CommLog=0"));
    }
};

// The moc file is included at the end because the Q_OBJECT class is declared in this source and
// has to be known before the generated code.
TV_TEST_MAIN(TestSupport)
#include "tst_testsupport.moc"
