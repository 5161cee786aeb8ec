// The Fred NXT client's request worker against a loopback server: how an
// input becomes a request (layouts, bodies, compression, headers), how a
// reply is collected (status, headers, inflation, attachments kept in
// memory), the time-out that progress does not extend and that never strikes
// early, and a request log without credentials.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/Gzip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;
using FredDispensePlus::FredDispensePlusHttpRequestInput;
using FredDispensePlus::FredDispensePlusHttpRequestWorker;
using Reply = tvtest::FakeHttpServer::Reply;

namespace {

// Shared between run() and the handler it connects, so that a test can go on reading it after
// run() has returned.
struct Outcome {
    // Set only if the signal passes the very worker that was started.
    bool finished = false;
    // Counts the end signals, so a test can wait a little longer and see that a second one did not
    // come.
    int emitted = 0;
};

// Runs one exchange and waits (bounded) for its end.
std::shared_ptr<Outcome> run(FredDispensePlusHttpRequestWorker &worker, FredDispensePlusHttpRequestInput &input,
                             std::chrono::milliseconds bound = 10s)
{
    // The connection lasts as long as the worker, which is longer than this call. If the outcome
    // were a local variable, a late or second signal would write to a dead stack frame; the
    // handler's own copy of the pointer keeps it alive.
    auto outcome = std::make_shared<Outcome>();
    QObject::connect(&worker, &FredDispensePlusHttpRequestWorker::on_execution_finished, &worker,
                     [outcome, &worker](FredDispensePlusHttpRequestWorker *which) {
                         outcome->finished = which == &worker;
                         ++outcome->emitted;
                     });
    // The connection has to be in place before this call, or an exchange that ended at once would
    // go unnoticed. The input is not const: the multipart test reads back fields that have been
    // filled in along the way.
    worker.execute(&input);
    // If the bound passes first, finished stays false. Callers therefore check it before they look
    // at the worker's results.
    tvtest::waitUntil([&] { return outcome->finished; }, bound);
    return outcome;
}

// Answers every request with a 200 header and then one byte of body every
// 50 ms for as long as the client stays: a reply that keeps making progress.
class TrickleServer : public QTcpServer
{
public:
    TrickleServer()
    {
        // Loopback only, on a port the system picks; url() asks for the number afterwards.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A request may come in through more than one read. The property makes sure
                    // that only the first read sends the header and starts a timer; a second
                    // header would land in the middle of the body.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // At one byte each 50 ms the announced 100000 bytes would take 5000 s, about
                    // 83 minutes, so the reply does not complete within a test.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n");
                    // The timer is a child of the socket and goes with it, so there is no write to
                    // a deleted socket.
                    auto *timer = new QTimer(socket);
                    connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
                    timer->start(50);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/slow").arg(serverPort()); }
};

// Every file below root, as paths relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden files have to be included: names such as .bashrc are just what the attachment test
    // looks for, and QDir leaves them out by default.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The order in which a folder is read is not fixed. Sorting makes two listings of the same
    // files equal.
    files.sort();
    return files;
}

} // namespace

// Each data row talks to a loopback server of its own and mostly checks both ends: what the server
// recorded of the request and what the worker holds after the reply.
class TestFredRequestWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::FakeHttpServer> m_server;

    // The target is appended as it stands, so it may bring its own query, and anything that needs
    // encoding must already be encoded. Usable only after init().
    QString url(const QString &target) const { return m_server->baseUrl().toString() + target; }

private Q_SLOTS:
    void init()
    {
        // A new server starts with no recorded requests, which is why the tests can expect exactly
        // one or simply take the first.
        m_server = std::make_unique<tvtest::FakeHttpServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() { m_server.reset(); }

    void inputsBecomeRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantMap>("vars");
        QTest::addColumn<QVariantMap>("headers");
        QTest::addColumn<QByteArray>("body");
        // Only allows compression. Whether it is used depends on the layout, and
        // expectedContentEncoding tells which rows really get it.
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QByteArray>("expectedTarget");
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::addColumn<QByteArray>("expectedContentType");
        QTest::addColumn<QByteArray>("expectedContentEncoding");

        const QVariantMap none;
        // Written with "b" first on purpose: the map sorts by name, so the request must carry
        // "a=1&b=x%20y" whatever the order of insertion.
        const QVariantMap vars{{QStringLiteral("b"), QStringLiteral("x y")}, {QStringLiteral("a"), QStringLiteral("1")}};
        const QByteArray json = R"({"name":"Panadol"})";
        QTest::newRow("GET: variables go to the query, sorted")
            << "GET" << vars << none << QByteArray() << false << QByteArray("/r?a=1&b=x%20y") << QByteArray()
            << QByteArray() << QByteArray();
        QTest::newRow("GET: compression asks nothing of a bodiless request")
            << "GET" << none << none << QByteArray() << true << QByteArray("/r") << QByteArray() << QByteArray()
            << QByteArray();
        QTest::newRow("POST: variables as a form, never compressed")
            << "POST" << vars << none << QByteArray() << true << QByteArray("/r") << QByteArray("a=1&b=x%20y")
            << QByteArray("application/x-www-form-urlencoded") << QByteArray();
        QTest::newRow("POST: a body is JSON unless told otherwise")
            << "POST" << none << none << json << false << QByteArray("/r") << json << QByteArray("application/json")
            << QByteArray();
        // The expected body is the plain JSON, because the test compares the body after the server
        // side has decoded it; only the encoding header differs from the row above.
        QTest::newRow("POST: a compressed body says so")
            << "POST" << none << none << json << true << QByteArray("/r") << json << QByteArray("application/json")
            << QByteArray("gzip");
        QTest::newRow("POST: the caller's content type")
            << "POST" << none << QVariantMap{{QStringLiteral("Content-Type"), QStringLiteral("text/csv")}}
            << QByteArray("a,b") << false << QByteArray("/r") << QByteArray("a,b") << QByteArray("text/csv")
            << QByteArray();
        QTest::newRow("POST: variables and a body send the body alone, as a form")
            << "POST" << vars << none << json << true << QByteArray("/r") << json
            << QByteArray("application/x-www-form-urlencoded") << QByteArray();
        QTest::newRow("PUT: a body") << "PUT" << none << none << json << false << QByteArray("/r") << json
                                     << QByteArray("application/json") << QByteArray();
        // Without a body a DELETE still carries the form content type, whereas the GET rows expect
        // none.
        QTest::newRow("DELETE") << "DELETE" << none << none << QByteArray() << false << QByteArray("/r")
                                << QByteArray() << QByteArray("application/x-www-form-urlencoded") << QByteArray();
        QTest::newRow("PATCH: any other verb with its body")
            << "PATCH" << none << none << json << false << QByteArray("/r") << json << QByteArray("application/json")
            << QByteArray();
    }

    void inputsBecomeRequests()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, vars);
        QFETCH(QVariantMap, headers);
        QFETCH(QByteArray, body);
        QFETCH(bool, compress);
        QFETCH(QByteArray, expectedTarget);
        QFETCH(QByteArray, expectedBody);
        QFETCH(QByteArray, expectedContentType);
        QFETCH(QByteArray, expectedContentEncoding);

        m_server->setStanding(method.toLatin1(), QStringLiteral("/r"), Reply{.body = "[]"});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), method);
        // The data columns use QVariantMap, while the input holds strings, hence the copy entry by
        // entry.
        for (auto it = vars.cbegin(); it != vars.cend(); ++it)
            input.vars.insert(it.key(), it.value().toString());
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            input.headers.insert(it.key(), it.value().toString());
        input.request_body = body;
        FredDispensePlusHttpRequestWorker worker;
        worker.setRequestCompressionEnabled(compress);
        QVERIFY(run(worker, input)->finished);
        // Checked before the request is looked at, so a failed exchange is reported as such and
        // not as a wrong header.
        QCOMPARE(worker.error_type, QNetworkReply::NoError);

        QCOMPARE(m_server->requests().size(), 1);
        const auto request = m_server->requests().first();
        QCOMPARE(request.method, method.toLatin1());
        QCOMPARE(request.target, expectedTarget);
        // Compared as an optional, so a body that cannot be decoded fails the row and is not
        // mistaken for an empty one.
        QCOMPARE(request.decodedBody(), std::optional<QByteArray>(expectedBody));
        QCOMPARE(request.header("Content-Type"), expectedContentType);
        // A header that was not sent reads as an empty array, so the rows without compression also
        // prove that no encoding was claimed.
        QCOMPARE(request.header("Content-Encoding"), expectedContentEncoding);
        if (!expectedContentEncoding.isEmpty())
            QVERIFY(request.body != expectedBody); // really compressed on the wire
        QCOMPARE(request.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
        // The header is set even when no compression is wanted. Left out, Qt's network access
        // would ask for compressed replies by itself and inflate them behind the worker's back.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
    }

    void aCallerMayReplaceTheUserAgentAndAskForGzip()
    {
        m_server->setStanding("GET", QStringLiteral("/r"), Reply{.body = "[]"});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        input.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("Probe/2"));
        FredDispensePlusHttpRequestWorker worker;
        // This switch is about the reply only and turns "identity" into "gzip". Compression of the
        // request has a switch of its own.
        worker.setResponseCompressionEnabled(true);
        QVERIFY(run(worker, input)->finished);
        QCOMPARE(m_server->requests().first().header("User-Agent"), QByteArray("Probe/2"));
        QCOMPARE(m_server->requests().first().header("Accept-Encoding"), QByteArray("gzip"));
    }

    void filesGoAsMultipartParts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("scripts.csv")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("id,name\n1,x\n");
        // Closing writes the buffered bytes to disk. Before that the worker could find the file
        // empty.
        file.close();

        m_server->setStanding("POST", QStringLiteral("/upload"), Reply{.body = "[]"});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/upload")), QStringLiteral("POST"));
        input.vars.insert(QStringLiteral("kind"), QStringLiteral("scripts"));
        // The third field, the name to send, is left empty so that the worker has to derive it
        // from the path: ".../scripts.csv" becomes "scripts.csv".
        input.files.append({QStringLiteral("data"), file.fileName(), QString(), QStringLiteral("text/csv")});
        // This path does not exist. The part is left out and the rest is still sent, which is why
        // "gone" does not occur in the expected body.
        input.files.append({QStringLiteral("gone"), dir.filePath(QStringLiteral("missing.csv")), QString(), QString()});
        FredDispensePlusHttpRequestWorker worker;
        // Switched on to show that a multipart body goes out uncompressed all the same, with no
        // Content-Encoding.
        worker.setRequestCompressionEnabled(true);
        QVERIFY(run(worker, input)->finished);

        // The caller did not choose a layout; having files is enough to turn the input into a
        // multipart one.
        QCOMPARE(input.var_layout, FredDispensePlus::MULTIPART);
        QCOMPARE(input.files.first().request_filename, QStringLiteral("scripts.csv"));
        const auto request = m_server->requests().first();
        const QByteArray contentType = request.header("Content-Type");
        QVERIFY(contentType.startsWith("multipart/form-data; boundary=__-----------------------"));
        // The boundary is not known beforehand, so it is taken from the header and then used to
        // build the expected body. Were the header and the body to use different ones, the
        // comparison would fail.
        const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        QCOMPARE(request.header("Content-Encoding"), QByteArray());
        // Variables come before files, and a variable's part has neither a file name nor a
        // transfer encoding. In "1,x\n\r\n" the first newline is the file's own, and the "\r\n"
        // belongs to the delimiter that follows. Nothing comes after the closing "--".
        const QByteArray expected = "--" + boundary + "\r\n"
                                    "Content-Disposition: form-data; name=\"kind\"\r\n"
                                    "Content-Type: text/plain\r\n\r\n"
                                    "scripts\r\n"
                                    "--" + boundary + "\r\n"
                                    "Content-Disposition: form-data; name=\"data\"; filename=\"scripts.csv\"\r\n"
                                    "Content-Type: text/csv\r\n"
                                    "Content-Transfer-Encoding: binary\r\n\r\n"
                                    "id,name\n1,x\n\r\n"
                                    "--" + boundary + "--";
        QCOMPARE(request.body, expected);
    }

    void attributesAreEncoded_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("filename=\"report.pdf\"");
        // A quote is escaped with a backslash and stays in the plain form, so no second, extended
        // attribute is needed.
        QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("filename=\"a\\\"b\"");
        // The extended form is added because of the é. The quoted fallback drops the letter, while
        // the second attribute carries its two UTF-8 bytes as %C3%A9. There the dot is encoded as
        // well, although a dot alone, as in "report.pdf", does not call for the extended form.
        QTest::newRow("accents") << QStringLiteral("café.txt")
                                 << QStringLiteral("filename=\"caf.txt\"; filename*=utf-8''caf%C3%A9%2Etxt");
        QTest::newRow("tab and slash") << QStringLiteral("a\tb/c")
                                       << QStringLiteral("filename=\"abc\"; filename*=utf-8''a%9b%2Fc");
        QTest::newRow("empty") << QString() << QStringLiteral("filename=\"\"; filename*=utf-8''");
    }

    void attributesAreEncoded()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        FredDispensePlusHttpRequestWorker worker;
        // Calls the encoder directly; no request is sent.
        QCOMPARE(worker.http_attribute_encode(QStringLiteral("filename"), value), expected);
    }

    void repliesAreCollected_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("response");

        const QByteArray json = R"([{"Id":1}])";
        // Error codes travel through the table as int, so the test converts the worker's
        // error_type before comparing.
        const int none = QNetworkReply::NoError;
        QTest::newRow("plain JSON") << Reply{.body = json} << 200 << none << json;
        // The same bytes as in the plain row are expected, so a caller cannot tell from the
        // response whether it came compressed.
        QTest::newRow("gzip inflated") << Reply{.body = json, .gzip = true} << 200 << none << json;
        QTest::newRow("identity")
            << Reply{.body = json, .headers = {{"Content-Encoding", "identity"}}} << 200 << none << json;
        QTest::newRow("unknown coding leaves nothing")
            << Reply{.body = json, .headers = {{"Content-Encoding", "br"}}} << 200 << none << QByteArray();
        // A reply that names no content type is not read, yet status and error look like a
        // success. An empty response with NoError is therefore possible for a body that was not
        // empty.
        QTest::newRow("no content type leaves nothing") << Reply{.body = json, .contentType = {}} << 200 << none
                                                        << QByteArray();
        QTest::newRow("multipart is not read")
            << Reply{.body = json, .contentType = "multipart/form-data; boundary=x"} << 200 << none << QByteArray();
        // A gzip header alone takes 10 bytes, so only 2 bytes of data are left after the cut. The
        // encoding is set by hand because the body is already compressed. The status stays 200,
        // and only error_type shows the failure.
        QTest::newRow("a broken gzip body is a failure")
            << Reply{.body = tvtest::gzip(json).left(12), .headers = {{"Content-Encoding", "gzip"}}} << 200
            << int(QNetworkReply::ProtocolFailure) << QByteArray();
        // The body of an error reply is kept so that the caller can read the server's own message
        // from it.
        QTest::newRow("an error keeps its body")
            << Reply{.status = 500, .body = R"({"message":"down"})"} << 500
            << int(QNetworkReply::InternalServerError) << QByteArray(R"({"message":"down"})");
        QTest::newRow("401") << Reply{.status = 401, .body = "[]"} << 401
                             << int(QNetworkReply::AuthenticationRequiredError) << QByteArray("[]");
    }

    void repliesAreCollected()
    {
        QFETCH(Reply, reply);
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QByteArray, response);

        // Added to each row's reply, so that collecting headers is also tested for error statuses
        // and for bodies that are not read.
        reply.headers.append(std::pair<QByteArray, QByteArray>("X-Trace", "t-1"));
        m_server->setStanding("GET", QStringLiteral("/r"), reply);
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        // Asking for gzip explicitly leaves the inflating to the worker, since Qt only inflates
        // replies to an Accept-Encoding it has set itself.
        worker.setResponseCompressionEnabled(true);
        const auto outcome = run(worker, input);
        QVERIFY(outcome->finished);
        // A success, an HTTP error and a broken body must each end the exchange with exactly one
        // signal.
        QCOMPARE(outcome->emitted, 1);
        QCOMPARE(worker.getHttpResponseCode(), status);
        QCOMPARE(int(worker.error_type), error);
        QCOMPARE(worker.response, response);
        // Qt reports header names in lower case.
        QCOMPARE(worker.getResponseHeaders().value(QStringLiteral("x-trace")), QStringLiteral("t-1"));
        if (error == QNetworkReply::ProtocolFailure)
            QCOMPARE(worker.error_str, QStringLiteral("Could not inflate the reply body"));
    }

    // An attachment's body is kept like any other, and nothing is written
    // anywhere, least of all under the name the server gives: at logon the
    // current folder is the home folder.
    void attachmentsStayInMemory_data()
    {
        // The disposition's type decides: with "attachment" the body is kept whatever the content
        // type, and even without one. The "inline" rows expect an empty response although the
        // server sends the same body.
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<QByteArray>("response");
        QTest::newRow("dot file") << QByteArray("attachment; filename=.bashrc") << QByteArray("application/pdf; q=1")
                                  << false << QByteArray("%PDF-1.7");
        QTest::newRow("quoted") << QByteArray("attachment; filename=\".bashrc\"") << QByteArray("application/pdf")
                                << false << QByteArray("%PDF-1.7");
        QTest::newRow("folders") << QByteArray("attachment; filename=../../etc/passwd") << QByteArray("text/plain")
                                 << false << QByteArray("%PDF-1.7");
        QTest::newRow("no name after =") << QByteArray("attachment; filename=") << QByteArray("application/pdf")
                                         << false << QByteArray("%PDF-1.7");
        // With an empty content type an ordinary reply would not be read, so this row shows that
        // "attachment" by itself is enough.
        QTest::newRow("no filename") << QByteArray("attachment") << QByteArray() << false << QByteArray("%PDF-1.7");
        // Inflation has to happen for attachments too: the expected bytes are the plain ones, not
        // the compressed ones sent.
        QTest::newRow("gzipped") << QByteArray("attachment; filename=.profile") << QByteArray("application/json")
                                 << true << QByteArray("%PDF-1.7");
        QTest::newRow("inline") << QByteArray("inline; filename=x.txt") << QByteArray("text/plain") << false
                                << QByteArray();
        // The type and the parameter's name are read in any case.
        QTest::newRow("Attachment") << QByteArray("Attachment") << QByteArray("application/pdf") << false
                                    << QByteArray("%PDF-1.7");
        QTest::newRow("ATTACHMENT") << QByteArray("ATTACHMENT") << QByteArray() << false << QByteArray("%PDF-1.7");
        QTest::newRow("Attachment; filename") << QByteArray("Attachment; filename=.bashrc")
                                              << QByteArray("application/pdf") << false << QByteArray("%PDF-1.7");
        QTest::newRow("ATTACHMENT; quoted filename") << QByteArray("ATTACHMENT; filename=\".bashrc\"")
                                                     << QByteArray("application/pdf") << false << QByteArray("%PDF-1.7");
        QTest::newRow("aTtAcHmEnT;filename, gzipped") << QByteArray("aTtAcHmEnT;filename=.profile")
                                                      << QByteArray("application/json") << true << QByteArray("%PDF-1.7");
        QTest::newRow("Attachment; FILENAME, folders") << QByteArray("Attachment; FILENAME=../../etc/passwd")
                                                       << QByteArray("text/plain") << false << QByteArray("%PDF-1.7");
        QTest::newRow("Attachment; filename=") << QByteArray("Attachment; filename=") << QByteArray("application/pdf")
                                               << false << QByteArray("%PDF-1.7");
        QTest::newRow("Inline") << QByteArray("Inline; filename=x.txt") << QByteArray("text/plain") << false
                                << QByteArray();
        // Blanks may stand around the type, the separators and the parameter.
        QTest::newRow("Attachment ; filename") << QByteArray("Attachment ; filename=x.json")
                                               << QByteArray("application/json") << false << QByteArray("%PDF-1.7");
        // A tab counts as a blank here. If only spaces were trimmed, the type would read
        // "attachment\t" and not be recognised.
        QTest::newRow("a tab before ;, gzipped") << QByteArray("attachment\t;filename=x.json")
                                                 << QByteArray("application/json") << true << QByteArray("%PDF-1.7");
        // Blanks stand after the ';', on both sides of the '=' and at the end. None of them may
        // stop the value from being recognised as an attachment.
        QTest::newRow("blanks around ; and =, quoted") << QByteArray("attachment ;  filename = \"x.json\" ")
                                                       << QByteArray() << false << QByteArray("%PDF-1.7");
        QTest::newRow("inline ; filename") << QByteArray("inline ; filename=x.json") << QByteArray("text/plain")
                                           << false << QByteArray();
    }

    void attachmentsStayInMemory()
    {
        QFETCH(QByteArray, disposition);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, gzip);
        QFETCH(QByteArray, response);
        const QString root = tvtest::TestEnvironment::instance()->root();
        const QString current = QDir::currentPath();
        // The test moves into the environment's home folder, so a file saved under a bare
        // server-given name such as .bashrc would appear below root and show up in the listing.
        QVERIFY(QDir::setCurrent(root + QStringLiteral("/home")));
        // The check macros leave the function by return when they fail. The guard puts the working
        // folder back on those paths too, so later tests do not start in the wrong one.
        const auto back = qScopeGuard([&current] { QDir::setCurrent(current); });
        // Taken just before the exchange, so that files put there by the test environment itself
        // are not counted as new.
        const QStringList before = filesBelow(root);

        m_server->setStanding("GET", QStringLiteral("/file"),
                              Reply{.body = "%PDF-1.7", .contentType = contentType,
                                    .headers = {{"Content-Disposition", disposition}}, .gzip = gzip});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/file")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        worker.setResponseCompressionEnabled(true);
        QVERIFY(run(worker, input)->finished);
        QCOMPARE(worker.error_type, QNetworkReply::NoError);
        QCOMPARE(worker.response, response);
        // Comparing complete listings catches a file under any name below root, not only under the
        // one the server suggested.
        QCOMPARE(filesBelow(root), before);
    }

    // The reply's cap holds for what is announced, what streams in without
    // a length and what a small compressed body inflates to: one byte over
    // ends the exchange once, with an error naming the cap; the cap itself
    // is read.
    void aReplyOverTheCapFails_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("fails");
        // One bracket, 998 blanks and one bracket make exactly 1000 bytes, the cap set in the
        // test, and are still a valid empty JSON array.
        const QByteArray atCap = '[' + QByteArray(998, ' ') + ']';
        // 1001 bytes, the smallest size that has to fail.
        const QByteArray over = atCap + ' ';
        QTest::newRow("announced, at the cap") << Reply{.body = atCap} << false;
        QTest::newRow("announced, one byte over") << Reply{.body = over} << true;
        // The pieces have 600 and 401 bytes and no length goes ahead of them. The first is within
        // the cap, so only a running total can notice the excess when the second one comes.
        QTest::newRow("streamed, one byte over")
            << Reply{.pieces = {over.left(600), over.mid(600)}, .interval = 20ms} << true;
        // The blanks compress to a small fraction of the cap, so checking the bytes received would
        // let both gzip rows pass. The limit has to be applied to the inflated size.
        QTest::newRow("inflates to the cap") << Reply{.body = atCap, .gzip = true} << false;
        QTest::newRow("inflates to one byte over") << Reply{.body = over, .gzip = true} << true;
    }

    void aReplyOverTheCapFails()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, fails);
        m_server->setStanding("GET", QStringLiteral("/r"), reply);
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        worker.setResponseCompressionEnabled(true);
        worker.setMaxResponseSize(1000);
        const auto outcome = run(worker, input);
        QVERIFY(outcome->finished);
        // Breaking off a reply can itself make the network layer report an end. Waiting another
        // 100 ms lets a second signal show up in the count.
        QTest::qWait(100);
        QCOMPARE(outcome->emitted, 1);
        // The status came before the body grew too large and is kept. A caller that looked only at
        // the 200 would take the failed reply for a good one, so error_type has to be checked.
        QCOMPARE(worker.getHttpResponseCode(), 200);
        if (!fails) {
            QCOMPARE(worker.error_type, QNetworkReply::NoError);
            QCOMPARE(worker.response.size(), 1000);
            return;
        }
        QCOMPARE(worker.error_type, QNetworkReply::UnknownContentError);
        QCOMPARE(worker.error_str, QStringLiteral("Reply larger than the cap of 1000 bytes"));
        // The part already read is thrown away, so a caller does not get a cut-off body to parse.
        QVERIFY(worker.response.isEmpty());
    }

    void aStalledServerEndsAtTheTimeOut()
    {
        m_server->setStanding("GET", QStringLiteral("/r"), Reply{.body = "[]", .stall = true});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        worker.setTimeOut(200);
        // Started before the exchange, so the measured time includes setting up the request and
        // cannot come out shorter than the worker's own wait.
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = run(worker, input);
        QVERIFY(outcome->finished);
        QVERIFY2(elapsed.elapsed() >= 200, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(worker.error_type, QNetworkReply::TimeoutError);
        QCOMPARE(worker.error_str, QStringLiteral("Timed out waiting for response"));
        // -1 stands for an exchange that ended without a status. It differs from any real HTTP
        // code, so it can be told apart from a server's error reply.
        QCOMPARE(worker.getHttpResponseCode(), -1);
        QVERIFY(worker.getResponseHeaders().isEmpty());
        QVERIFY(worker.response.isEmpty());
    }

    // A coarse timer strikes up to 5 % early: with the client's 300000 ms,
    // 15 s before the limit. Measured from before the request goes out,
    // against a server that answers only after the limit, a few times so
    // that an early strike has its chance.
    void aTimeOutNeverStrikesEarly()
    {
        // The answer is due after 2 s, the limit is 300 ms and the bound below is 5 s, so only the
        // time-out can end a round early.
        m_server->setStanding("GET", QStringLiteral("/late"), Reply{.body = "[]", .delay = 2s});
        // For 300 ms a deviation of 5 % is 15 ms, so a coarse timer could strike at 285 ms. A new
        // worker in each round means a newly started timer each time.
        for (int round = 0; round < 5; ++round) {
            FredDispensePlusHttpRequestInput input(url(QStringLiteral("/late")), QStringLiteral("GET"));
            FredDispensePlusHttpRequestWorker worker;
            worker.setTimeOut(300);
            QElapsedTimer elapsed;
            elapsed.start();
            QVERIFY(run(worker, input, 5s)->finished);
            const qint64 took = elapsed.elapsed();
            // Shows that the round was ended by the limit and not by some other error, which would
            // make the measured time meaningless.
            QCOMPARE(worker.error_type, QNetworkReply::TimeoutError);
            QVERIFY2(took >= 300, qPrintable(QStringLiteral("round %1: %2 ms").arg(round).arg(took)));
        }
    }

    void progressDoesNotExtendTheTimeOut()
    {
        // A byte comes each 50 ms, well within the limit of 300 ms. A timer started again at each
        // sign of progress would therefore not fire, and run() would give up after its 10 s.
        TrickleServer trickle;
        FredDispensePlusHttpRequestInput input(trickle.url(), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        worker.setTimeOut(300);
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(run(worker, input)->finished);
        // The whole body would take more than an hour.
        QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(worker.error_type, QNetworkReply::TimeoutError);
    }

    void aLateReplyAfterTheTimeOutIsIgnored()
    {
        // The reply is due at 300 ms, 200 ms after the worker has given up.
        m_server->setStanding("GET", QStringLiteral("/r"), Reply{.body = "[]", .delay = 300ms});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        worker.setTimeOut(100);
        const auto outcome = run(worker, input);
        QVERIFY(outcome->finished);
        // Lets the moment of the late reply pass. Afterwards there must still be one signal only,
        // and the status must still be -1 and not the 200 of the late reply.
        QTest::qWait(500);
        QCOMPARE(outcome->emitted, 1);
        QCOMPARE(worker.error_type, QNetworkReply::TimeoutError);
        QCOMPARE(worker.getHttpResponseCode(), -1);
    }

    void aTimeOutOfZeroWaits()
    {
        m_server->setStanding("GET", QStringLiteral("/r"), Reply{.body = "[1]", .delay = 300ms});
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r")), QStringLiteral("GET"));
        FredDispensePlusHttpRequestWorker worker;
        // A limit of 100 ms is set first, so the test shows that 0 takes an existing limit away
        // and does not just leave the default. The reply after 300 ms would otherwise be a
        // time-out.
        worker.setTimeOut(100);
        worker.setTimeOut(0);
        QVERIFY(run(worker, input)->finished);
        QCOMPARE(worker.error_type, QNetworkReply::NoError);
        QCOMPARE(worker.response, QByteArray("[1]"));
    }

    void theRequestLogHidesCredentials()
    {
        m_server->setStanding("POST", QStringLiteral("/r"), Reply{.body = "[]"});
        // The query is part of the address that goes into the log in full, as the URL line below
        // expects. A credential put there would not be hidden.
        FredDispensePlusHttpRequestInput input(url(QStringLiteral("/r?x=1")), QStringLiteral("POST"));
        input.headers.insert(QStringLiteral("FredApiKey"), QStringLiteral("access-key-4711"));
        input.headers.insert(QStringLiteral("Ocp-Apim-Subscription-Key"), QStringLiteral("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f"));
        // Written in lower case here, while the other names are in mixed case: whether a value is
        // hidden must not depend on how the caller spells the header.
        input.headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer tok-secret"));
        input.headers.insert(QStringLiteral("Cookie"), QStringLiteral("session=cookie-secret"));
        // An ordinary header for contrast. Its value has to stay readable in the log, so hiding
        // each value would fail the test too.
        input.headers.insert(QStringLiteral("X-Store"), QStringLiteral("1042"));
        input.request_body = R"({"scripts":[1,2,3,4,5,6]})";

        tvtest::LogCapture capture;
        FredDispensePlusHttpRequestWorker worker;
        QVERIFY(run(worker, input)->finished);
        const QStringList lines = capture.messages(QStringLiteral("default"));
        QVERIFY(lines.contains(QStringLiteral("got a request body")));
        QVERIFY(lines.contains(QStringLiteral("URL : ") + url(QStringLiteral("/r?x=1"))));
        // Qt keeps header names in lower case.
        QVERIFY(lines.contains(QStringLiteral("user-agent : OpenAPI-Generator/1.0.0/cpp-qt")));
        QVERIFY(lines.contains(QStringLiteral("x-store : 1042")));
        QVERIFY(lines.contains(QStringLiteral("fredapikey : <hidden>")));
        QVERIFY(lines.contains(QStringLiteral("ocp-apim-subscription-key : <hidden>")));
        QVERIFY(lines.contains(QStringLiteral("authorization : <hidden>")));
        QVERIFY(lines.contains(QStringLiteral("cookie : <hidden>")));
        // Only the start of a body is logged: the 20 characters up to "4," and then " ...". A long
        // body, or what stands further back in it, does not reach the log.
        QVERIFY(lines.contains(QStringLiteral("Data : {\"scripts\":[1,2,3,4, ...")));
        const QString all = capture.lines().join(QLatin1Char('\n'));
        // Searches the captured lines as a whole and not just the "default" messages read above.
        // For the long key its first 16 characters are enough, so a value that was only shortened
        // would be found as well.
        for (const char *secret : {"access-key-4711", "0f0f0f0f0f0f0f0f", "tok-secret", "cookie-secret"})
            QVERIFY2(!all.contains(QLatin1String(secret)), secret);
        // The server still got them.
        QCOMPARE(m_server->requests().first().header("FredApiKey"), QByteArray("access-key-4711"));
    }

    void compressionRoundTrips_data()
    {
        QTest::addColumn<QByteArray>("data");
        // Selects the format that compress() writes: 1 for gzip, 0 for zlib.
        QTest::addColumn<int>("type");
        // Builds some 24 KB of scattered numbers: 0, 7919, 5831 and so on, since 2 * 7919 = 15838
        // leaves 5831 after division by 10007. The digits follow no simple pattern, so the packed
        // data stays large as well and does not fit one small buffer.
        QByteArray large;
        for (int i = 0; i < 5000; ++i)
            large += QByteArray::number(i * 7919 % 10007) + ',';
        QTest::newRow("small gzip") << QByteArray("{\"a\":1}") << 1;
        QTest::newRow("small zlib") << QByteArray("{\"a\":1}") << 0;
        QTest::newRow("several chunks gzip") << large << 1;
        QTest::newRow("several chunks zlib") << large << 0;
    }

    void compressionRoundTrips()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, type);
        const QByteArray packed = FredDispensePlusHttpRequestWorker::compress(data, 7, type);
        QVERIFY(!packed.isEmpty());
        // decompress() is not told the format. It has to recognise gzip and zlib by itself, as
        // both rows go through the same call.
        QCOMPARE(FredDispensePlusHttpRequestWorker::decompress(packed), data);
        // Reads the gzip data with the test's own inflater, so an error that compress() and
        // decompress() had in common would not go unnoticed.
        if (type == 1)
            QCOMPARE(tvtest::gunzip(packed), std::optional<QByteArray>(data));
        // Levels outside 0..9 are clamped, not refused.
        QCOMPARE(FredDispensePlusHttpRequestWorker::decompress(FredDispensePlusHttpRequestWorker::compress(data, 42, type)),
                 data);
    }

    void unreadableInputsInflateToNothing()
    {
        // Empty input gives an empty result and not a valid gzip stream of length zero. A caller
        // cannot tell it from a failure by the result alone.
        QVERIFY(FredDispensePlusHttpRequestWorker::compress(QByteArray(), 7, 1).isEmpty());
        QVERIFY(FredDispensePlusHttpRequestWorker::decompress(QByteArray("abcd")).isEmpty());
        QVERIFY(FredDispensePlusHttpRequestWorker::decompress(QByteArray("not compressed at all")).isEmpty());
        // A gzip stream ends with 8 bytes of checksum and length. Cutting 6 of them leaves the
        // compressed text itself complete, but a stream without its proper end must give nothing
        // rather than "whole".
        QVERIFY(FredDispensePlusHttpRequestWorker::decompress(tvtest::gzip("whole").chopped(6)).isEmpty());
    }
};

// Nothing here needs Qt Gui, so the plain main is enough, unlike in the sign-in tests.
TV_TEST_MAIN(TestFredRequestWorker)
#include "tst_fredrequestworker.moc"
