// The request worker against a scripted server on loopback: what goes on the
// wire for each kind of input (layouts, bodies, headers, compression,
// multipart), how replies are read (encodings, missing types, attachments),
// the two time-out policies, and that the end of an exchange is reported
// exactly once whatever happens.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/Gzip.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "cloud/runtime/ContentDisposition.h"
#include "cloud/runtime/HttpFileElement.h"
#include "cloud/runtime/HttpRequestWorker.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using restruntime::HttpRequestWorker;
using Policy = HttpRequestWorker::TimeoutPolicy;
using Reply = tvtest::FakeHttpServer::Reply;

// Drives a real worker against a loopback server, one exchange at a time, and compares both ends:
// what the server recorded and what the worker reports. A test scripts m_server with a standing or
// queued reply, builds an HttpRequestInput, hands it to Exchange::run() and then reads the
// worker's fields, the attachment files or m_server.requests(). The server is shared by the tests,
// and its request log is emptied before each row, so first() and size() speak of that row alone.
// Reply is made a metatype here so that data columns and QFETCH can carry it.
Q_DECLARE_METATYPE(Reply)

namespace {

// One worker, one exchange, and how often it said it was done.
struct Exchange {
    // The spy is connected before run() can call execute(), so an end reported from within
    // execute() itself is counted too.
    explicit Exchange(Policy policy = Policy::RestartOnProgress)
        : worker(policy)
        , finished(&worker, &HttpRequestWorker::on_execution_finished)
    {
    }
    // Waits for the end of the exchange for as long as its body or its reply
    // moves, at most `limit` between two moves: a body goes out in pieces,
    // every one a turn of this thread and of the network thread, so a large
    // one takes as long as the machine takes to schedule them all (3 MB:
    // 2.6 s beside other work, up to 11.5 s with three busy loops a core,
    // using 0.4 s of processor time either way), while a piece does not wait
    // long.
    bool run(restruntime::HttpRequestInput &input, std::chrono::milliseconds limit = 10s)
    {
        // execute() gets the caller's own input by pointer, so whatever it changes there can be
        // read back by the test after the exchange. The input must outlive the call, which it does
        // as a local of the test.
        worker.execute(&input);
        // This limits the silence between two moves, not the whole exchange. With 10 s, a body
        // that moves every 2 s may take a minute, while one that stops moving is given up 10 s
        // after its last move.
        QDeadlineTimer pause(limit);
        // Context object of the two connections below. The lambda refers to the local pause, and
        // watch is destroyed first when run() returns, which cuts the connections before pause is
        // gone; a signal arriving later then finds nobody to call.
        QObject watch;
        // The worker does not hand out its reply, so it is looked up among its children, which
        // works only after execute() has made it. Where there is none yet, the wait goes on with
        // the pause as first set.
        if (const auto replies = worker.findChildren<QNetworkReply *>(); !replies.isEmpty()) {
            const auto moved = [&pause, limit] { pause.setRemainingTime(limit); };
            QObject::connect(replies.constLast(), &QNetworkReply::uploadProgress, &watch, moved);
            QObject::connect(replies.constLast(), &QNetworkReply::downloadProgress, &watch, moved);
        }
        // The outer wait has no end of its own; the pause inside the condition ends it. The
        // condition also turns true when the pause runs out, so the count is asked once more:
        // run() returns true only when the worker reported an end.
        return QTest::qWaitFor([&] { return finished.count() > 0 || pause.hasExpired(); },
                               QDeadlineTimer(QDeadlineTimer::Forever))
            && finished.count() > 0;
    }
    // Must stay declared before the spy: members are built in this order, and the spy connects to
    // the worker in its constructor. On the way out the spy goes first.
    HttpRequestWorker worker;
    QSignalSpy finished;
};

// The percent-encoding is kept as it came over the wire, so a row can tell x%20y from a raw blank.
QString target(const tvtest::FakeHttpServer::Request &request)
{
    return QString::fromLatin1(request.target);
}

// Read, write and execute for owner, user, group and others, one hex digit for each. Masking with
// all four makes an exact comparison fail when group or others hold even one bit.
constexpr auto allPermissions = QFile::Permissions(0x7777);

// Every file below root but those in the folder `but`, as paths relative to root.
QStringList filesOutside(const QString &root, const QString &but)
{
    QStringList files;
    // Hidden files have to be listed as well, since names with a leading dot such as .bashrc are
    // the very ones the attachment test looks for.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The slash keeps neighbours that merely share the beginning of the name: with /r/p left
        // out, /r/p/x is skipped but /r/p2/x is still listed.
        if (!path.startsWith(but + u'/'))
            files << QDir(root).relativeFilePath(path);
    }
    // The iterator promises no order, and two of these lists are compared as wholes, so they are
    // sorted.
    files.sort();
    return files;
}

// A file that cannot be opened gives a marker instead of an empty array, so a missing file cannot
// pass for an empty one in a comparison.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// QSaveFile puts the content in place only at commit(), so the target holds either its old content
// or the whole new one. A failing QVERIFY leaves just this helper: the test is marked failed but
// its next lines still run. tvtest::writeWhole is a different function, whose result the callers
// check themselves.
void writeWhole(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    QVERIFY(file.commit());
}

// Port 0 lets the system choose a free port. The probe is closed when it goes out of scope on
// return, so nobody listens on the returned number and a connection to it is refused.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Qt Test runs each private slot as a test, with the slot of the same name ending in _data filling
// its rows. The server belongs to the test object and listens once, so its port stays the same
// through the whole run.
class TestHttpRequestWorker : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_server;

    // Usable only after initTestCase(), because the port is not known before the server listens.
    // The path has to bring its own leading slash.
    QString url(const QString &path) const { return m_server.baseUrl().toString() + path; }

private Q_SLOTS:
    // When this check fails, Qt Test runs none of the test functions, so they need not ask whether
    // the server is up.
    void initTestCase() { QVERIFY(m_server.listen()); }
    void init() { m_server.clearRequests(); }

    // The vars are written as name=value and the headers as "Name: value"; the test cuts them
    // apart. An empty sentType or sentEncoding demands that the header is missing or empty, not
    // that it goes unchecked.
    void whatGoesOnTheWire_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<bool>("gzipRequests");
        QTest::addColumn<bool>("gzipReplies");
        QTest::addColumn<QString>("sentTarget");
        QTest::addColumn<QByteArray>("sentType");
        QTest::addColumn<QByteArray>("sentEncoding");
        QTest::addColumn<QByteArray>("sentBody"); // "<gzip>": the gzip of body
        QTest::addColumn<QByteArray>("sentAgent");

        const QByteArray agent("OpenAPI-Generator/1.0.0/cpp-qt");
        const QByteArray form("application/x-www-form-urlencoded");
        const QByteArray json(R"({"a": 1})");
        QTest::newRow("url only") << "GET" << QStringList() << QByteArray() << QStringList() << false << false
                                  << "/wire" << QByteArray() << QByteArray() << QByteArray() << agent;
        // The variables come out sorted by name, not in the order they were added: q goes in
        // first, yet a%20b stands first in the target. The ampersand inside the value 1&2 becomes
        // %26, as it would otherwise end the value and begin another variable.
        QTest::newRow("GET with variables") << "GET" << QStringList{"q=1&2", "a b=x y"} << QByteArray() << QStringList()
                                            << false << false << "/wire?a%20b=x%20y&q=1%262" << QByteArray()
                                            << QByteArray() << QByteArray() << agent;
        // Compression is switched on here but there is nothing to compress, so no Content-Encoding
        // may be announced. The request is still labelled as a form.
        QTest::newRow("POST without anything") << "POST" << QStringList() << QByteArray() << QStringList() << true << false
                                               << "/wire" << form << QByteArray() << QByteArray() << agent;
        // A form made from variables goes out plain even with compression on. Again the names are
        // sorted, a before b, and é is sent as its two UTF-8 bytes, %C3%A9.
        QTest::newRow("POST variables") << "POST" << QStringList{"b=x y", "a=é"} << QByteArray() << QStringList() << true
                                        << false << "/wire" << form << QByteArray() << QByteArray("a=%C3%A9&b=x%20y")
                                        << agent;
        // When both are given, the body is what goes out and the variables do not appear. The
        // variables still decide the label, a form rather than JSON, and they keep the body from
        // being compressed.
        QTest::newRow("POST variables and a body") << "POST" << QStringList{"a=1"} << json << QStringList() << true
                                                   << false << "/wire" << form << QByteArray() << json << agent;
        // Without variables a body counts as JSON unless the caller names a type, and here
        // compression takes effect.
        QTest::newRow("JSON body, gzipped") << "POST" << QStringList() << json << QStringList() << true << true
                                            << "/wire" << QByteArray("application/json") << QByteArray("gzip")
                                            << QByteArray("<gzip>") << agent;
        QTest::newRow("JSON body, plain") << "POST" << QStringList() << json << QStringList() << false << false
                                          << "/wire" << QByteArray("application/json") << QByteArray() << json << agent;
        // The length is spelled out because these bytes are not text. The caller's Content-Type
        // replaces the JSON label a body would get by default.
        QTest::newRow("own content type") << "PUT" << QStringList() << QByteArray("\x01\x02", 2)
                                          << QStringList{"Content-Type: application/octet-stream"} << false << false
                                          << "/wire" << QByteArray("application/octet-stream") << QByteArray()
                                          << QByteArray("\x01\x02", 2) << agent;
        // QNetworkAccessManager has no method of its own for PATCH, unlike GET, POST, PUT and
        // DELETE, so this row covers a verb that must be sent by name.
        QTest::newRow("custom verb with content") << "PATCH" << QStringList() << json << QStringList() << false << false
                                                  << "/wire" << QByteArray("application/json") << QByteArray() << json
                                                  << agent;
        // DELETE sends no body, but its (empty) form is still labelled.
        QTest::newRow("own user agent") << "DELETE" << QStringList() << QByteArray() << QStringList{"User-Agent: probe/2"}
                                        << false << false << "/wire" << form << QByteArray() << QByteArray()
                                        << QByteArray("probe/2");
    }
    // Each row makes two requests, each with a fresh Exchange so that neither signal counts nor
    // worker state carry over. Both are held against the row's expectations, then their headers
    // against each other.
    void whatGoesOnTheWire()
    {
        QFETCH(QString, method);
        QFETCH(QStringList, vars);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, headers);
        QFETCH(bool, gzipRequests);
        QFETCH(bool, gzipReplies);
        QFETCH(QString, sentTarget);
        QFETCH(QByteArray, sentType);
        QFETCH(QByteArray, sentEncoding);
        QFETCH(QByteArray, sentBody);
        QFETCH(QByteArray, sentAgent);

        // A standing reply, not a queued one, because the same path is asked twice in a row.
        m_server.setStanding(method.toLatin1(), QStringLiteral("/wire"), Reply{200, "ok", "text/plain", {}});
        // The same body once in memory and once streamed from a file: the
        // two go out alike, header for header and byte for byte.
        QTemporaryDir folder;
        QList<QHttpHeaders> sentHeaders;
        for (const bool fromFile : {false, true}) {
            // The log is emptied for each pass, otherwise the second one would find two requests
            // and first() would show the one sent from memory.
            m_server.clearRequests();
            restruntime::HttpRequestInput input(url(QStringLiteral("/wire")), method);
            // Only the first equals sign separates: section 0 to 0 is what stands before it,
            // section 1 onwards is everything behind it, further equals signs included. From
            // "q=1&2" come q and 1&2.
            for (const QString &pair : vars)
                input.add_var(pair.section(u'=', 0, 0), pair.section(u'=', 1));
            for (const QString &header : headers)
                input.headers.insert(header.section(QStringLiteral(": "), 0, 0), header.section(QStringLiteral(": "), 1));
            // Rows without a body take this way too, with an empty file, so an empty file has to
            // go out just like no body at all.
            if (fromFile) {
                input.request_body_file = folder.filePath(QStringLiteral("body.bin"));
                QVERIFY(tvtest::writeWhole(input.request_body_file, body));
            } else {
                input.request_body = body;
            }

            Exchange exchange;
            exchange.worker.setRequestCompressionEnabled(gzipRequests);
            exchange.worker.setResponseCompressionEnabled(gzipReplies);
            QVERIFY(exchange.run(input));
            QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
            QCOMPARE(m_server.requests().size(), 1);
            const auto sent = m_server.requests().first();
            QCOMPARE(sent.method, method.toLatin1());
            QCOMPARE(target(sent), sentTarget);
            QCOMPARE(sent.header("Content-Type"), sentType);
            QCOMPARE(sent.header("Content-Encoding"), sentEncoding);
            // With compressed replies switched off, identity must be asked for outright. Left
            // without this header, QNetworkAccessManager adds an Accept-Encoding of its own and
            // inflates the reply itself.
            QCOMPARE(sent.header("Accept-Encoding"), gzipReplies ? QByteArray("gzip") : QByteArray("identity"));
            QCOMPARE(sent.header("User-Agent"), sentAgent);
            // Packed bytes can differ between zlib builds, so no row spells them out. The two
            // bytes every gzip stream starts with are checked, then the content after inflating.
            if (sentBody == "<gzip>") {
                QCOMPARE(sent.body.left(2), QByteArray("\x1f\x8b"));
                QCOMPARE(HttpRequestWorker::decompress(sent.body), body);
            } else {
                QCOMPARE(sent.body, sentBody);
            }
            // The layout settles on the address for GET and on the encoded form for the other
            // methods, even where a JSON body is what was sent.
            QCOMPARE(input.var_layout,
                     method == QLatin1String("GET") ? restruntime::ADDRESS : restruntime::URL_ENCODED);
            sentHeaders << sent.headers;
        }
        // Compared as lists, so the order of the headers and repeated ones count, not just their
        // values.
        QCOMPARE(sentHeaders[1].toListOfPairs(), sentHeaders[0].toListOfPairs());
    }

    // A large file body is read from disk as it goes out: every byte
    // arrives, in order, with the file's length announced up front; an
    // empty file is an empty body and a missing one is logged and sent as
    // an empty form.
    void fileBodyStreamsWhole()
    {
        m_server.setStanding("POST", QStringLiteral("/file"), Reply{200, "ok", "text/plain", {}});
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("big.gzip"));
        // 3 MB is 786432 words of four bytes; seven more make 3145756 bytes, and the line that
        // fills the array drops the last one. The odd length of 3145755 leaves an incomplete piece
        // at the end whatever even size the body is read in.
        std::vector<quint32> words(3 * 1024 * 1024 / 4 + 7);
        // The fixed seed gives the same bytes on each run. Random content makes a piece that is
        // lost, doubled or out of place show up in the comparison.
        QRandomGenerator(11).fillRange(words.data(), words.size());
        const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(words.size() * 4) - 1);
        QVERIFY(tvtest::writeWhole(path, bytes));

        restruntime::HttpRequestInput input(url(QStringLiteral("/file")), QStringLiteral("POST"));
        input.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream"));
        input.request_body_file = path;
        Exchange exchange(Policy::WholeExchange);
        QVERIFY(exchange.run(input));
        QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
        const auto sent = m_server.requests().first();
        // The length in the header shows that the size was known before the first byte went out,
        // rather than the body being sent in chunks without one.
        QCOMPARE(sent.header("Content-Length"), QByteArray::number(bytes.size()));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/octet-stream"));
        QVERIFY(sent.body == bytes);

        for (const QString &name : {QStringLiteral("empty.gzip"), QStringLiteral("missing.gzip")}) {
            m_server.clearRequests();
            const QString other = folder.filePath(name);
            // The first letter tells the two passes apart: only the empty file is created, the
            // missing one remains a mere path.
            if (name.startsWith(u'e'))
                QVERIFY(tvtest::writeWhole(other, QByteArray()));
            // Made anew in each pass, so a message about one file cannot be taken for a message
            // about the other.
            tvtest::LogCapture log;
            restruntime::HttpRequestInput again(url(QStringLiteral("/file")), QStringLiteral("POST"));
            again.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream"));
            again.request_body_file = other;
            Exchange second(Policy::WholeExchange);
            QVERIFY(second.run(again));
            const auto empty = m_server.requests().first();
            QVERIFY(empty.body.isEmpty());
            // With nothing to send, the caller's octet-stream label is replaced by the form label,
            // for the empty file as for the missing one.
            QCOMPARE(empty.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
            // Checked in both directions: the message has to appear for the missing file and must
            // not appear for the empty one, which opens without trouble.
            QCOMPARE(log.messages(QStringLiteral("default")).contains(QStringLiteral("Error opening file ") + other),
                     name.startsWith(u'm'));
        }
    }

    // Five files are added and two go out. The missing one, the folder and the one without a field
    // name are left out, and the remaining parts are sent as if these had not been added.
    void multipartCarriesVariablesAndReadableFiles()
    {
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("report.csv"));
        QFile file(report);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a,b\r\n1,2\r\n");
        file.close();

        m_server.setStanding("POST", QStringLiteral("/upload"), Reply{200, "{}", "application/json", {}});
        restruntime::HttpRequestInput input(url(QStringLiteral("/upload")), QStringLiteral("POST"));
        input.var_layout = restruntime::ADDRESS; // files make it multipart whatever it says
        input.add_var(QStringLiteral("kind"), QStringLiteral("daily"));
        input.add_file(QStringLiteral("data"), report, QString(), QStringLiteral("text/csv"));
        // The same file under a name of the caller's choice, one that is not pure ASCII, and
        // without a type.
        input.add_file(QStringLiteral("named"), report, QStringLiteral("Übersicht.csv"), QString());
        input.add_file(QStringLiteral("gone"), dir.filePath(QStringLiteral("missing.csv")), QString(), QString());
        input.add_file(QStringLiteral("folder"), dir.path(), QString(), QString());
        input.add_file(QString(), report, QString(), QString());

        Exchange exchange;
        exchange.worker.setRequestCompressionEnabled(true); // never for multipart
        QVERIFY(exchange.run(input));
        QCOMPARE(input.var_layout, restruntime::MULTIPART);
        // No name was given for this file, so the last part of its path serves.
        QCOMPARE(input.files[0].request_filename, QStringLiteral("report.csv"));

        const auto sent = m_server.requests().first();
        // The boundary differs from request to request, so only its shape can be checked: two
        // underscores, 23 dashes and digits. The captured text then serves to build the expected
        // body.
        const QRegularExpression type(QStringLiteral("^multipart/form-data; boundary=(__-{23}\\d+)$"));
        const auto match = type.match(QString::fromLatin1(sent.header("Content-Type")));
        QVERIFY2(match.hasMatch(), sent.header("Content-Type").constData());
        // In the body a delimiter line is the boundary with two dashes put before it; the last one
        // carries two more behind it.
        const QByteArray b = "--" + match.captured(1).toLatin1();
        QCOMPARE(sent.header("Content-Encoding"), QByteArray());
        // Variables come before files, and a file without a type gets no Content-Type line. The
        // file's content ends in a line break of its own, hence the two in a row: the first
        // belongs to the file, the second to the delimiter that follows.
        const QByteArray expected = b + "\r\n"
                                    "Content-Disposition: form-data; name=\"kind\"\r\n"
                                    "Content-Type: text/plain\r\n\r\n"
                                    "daily\r\n"
                                  + b + "\r\n"
                                    "Content-Disposition: form-data; name=\"data\"; filename=\"report.csv\"\r\n"
                                    "Content-Type: text/csv\r\n"
                                    "Content-Transfer-Encoding: binary\r\n\r\n"
                                    "a,b\r\n1,2\r\n\r\n"
                                  + b + "\r\n"
                                    "Content-Disposition: form-data; name=\"named\"; filename=\"bersicht.csv\"; "
                                    "filename*=utf-8''%C3%9Cbersicht%2Ecsv\r\n"
                                    "Content-Transfer-Encoding: binary\r\n\r\n"
                                    "a,b\r\n1,2\r\n\r\n"
                                  + b + "--";
        QCOMPARE(sent.body, expected);
    }

    // A plain ASCII name goes out in quotes alone. Where characters had to be dropped, a second
    // form follows, filename*, with the whole name as percent-encoded UTF-8, in which even the dot
    // becomes %2E. The empty name gets both forms as well.
    void attributeEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << "report.csv" << "filename=\"report.csv\"";
        // A quote does not call for the second form; a backslash before it keeps it from ending
        // the quoted value.
        QTest::newRow("quote") << "a\"b.txt" << "filename=\"a\\\"b.txt\"";
        QTest::newRow("non-ASCII") << "naïve.txt" << "filename=\"nave.txt\"; filename*=utf-8''na%C3%AFve%2Etxt";
        QTest::newRow("slash") << "a/b" << "filename=\"ab\"; filename*=utf-8''a%2Fb";
        // The line break must not reach the quoted form, where it would end the header and make
        // "X: y" a header of its own. It survives only as %0D%0A in the encoded form.
        QTest::newRow("line break") << "a\r\nX: y" << "filename=\"aX: y\"; filename*=utf-8''a%0D%0AX%3A%20y";
        QTest::newRow("empty") << "" << "filename=\"\"; filename*=utf-8''";
    }
    void attributeEncoding()
    {
        QFETCH(QString, value);
        QFETCH(QString, encoded);
        QCOMPARE(HttpRequestWorker::http_attribute_encode(QStringLiteral("filename"), value), encoded);
    }

    void bodyCodecs_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("short") << QByteArray("hello, world");
        QTest::newRow("one step exactly") << QByteArray(8192, 'a');
        // The digits behind the long run of x differ from it, so a tail that is lost or cut short
        // shows up.
        QTest::newRow("several steps") << QByteArray(100000, 'x').append(QByteArray::number(qHash(QByteArray("seed"))));
        QByteArray noisy;
        // Walks through all values from 0 to 250 without neighbouring repeats: i = 0, 1, 2 gives
        // 0, 138, 25. The largest product, 39999 times 7919, still fits an int.
        for (int i = 0; i < 40000; ++i)
            noisy += char((i * 7919) % 251);
        QTest::newRow("hard to compress") << noisy;
    }
    void bodyCodecs()
    {
        QFETCH(QByteArray, data);
        // Type 1 packs as gzip, type 0 without the gzip header. decompress() is not told which it
        // gets and has to find out from the data.
        for (int type : {0, 1}) {
            const QByteArray packed = HttpRequestWorker::compress(data, 7, type);
            // Compares two truth values, so the gzip header must be there for type 1 and must not
            // be there for type 0.
            QCOMPARE(packed.left(2) == QByteArray("\x1f\x8b"), type == 1);
            QCOMPARE(HttpRequestWorker::decompress(packed), data);
        }
        // Gzip made by the test support's packer has to be readable too, not just what compress()
        // produced.
        QCOMPARE(HttpRequestWorker::decompress(tvtest::gzip(data)), data);
    }

    void bodyCodecEdges()
    {
        // Nothing in gives nothing out, not a gzip stream with empty content.
        QCOMPARE(HttpRequestWorker::compress(QByteArray(), 9, 1), QByteArray());
        // A gzip header cut off after four bytes. The length is given because the last byte is
        // NUL, at which a plain string would end.
        QCOMPARE(HttpRequestWorker::decompress(QByteArray("\x1f\x8b\x08\x00", 4)), QByteArray());
        // Data that cannot be inflated yields an empty array and no partial content.
        QCOMPARE(HttpRequestWorker::decompress(QByteArray("certainly not deflate data")), QByteArray());
        // Out-of-range levels are clamped, not refused.
        QCOMPARE(HttpRequestWorker::decompress(HttpRequestWorker::compress("abc", 42, 1)), QByteArray("abc"));
    }

    // The error column holds a QNetworkReply::NetworkError as a number, with 0 for NoError.
    // Several rows pair 0 and status 200 with an empty response: a body that cannot be read is not
    // reported as an error, so a caller has to look at the response as well.
    void howRepliesAreRead_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");

        const QByteArray body(R"({"code":1,"message":"Added"})");
        enum class E { Identity, Gzip, Deflate };
        const auto with = [&](QByteArray type, E encoding, QList<std::pair<QByteArray, QByteArray>> headers,
                              int status = 200) {
            Reply reply{status, body, type, headers};
            // With one of these flags set, the row still names the plain body, which is also what
            // the worker has to hand back.
            reply.gzip = encoding == E::Gzip;
            reply.deflate = encoding == E::Deflate;
            return reply;
        };
        QTest::newRow("JSON") << with("application/json; charset=utf-8", E::Identity, {}) << body << 0 << 200;
        QTest::newRow("gzip") << with("application/json", E::Gzip, {}) << body << 0 << 200;
        QTest::newRow("deflate") << with("application/json", E::Deflate, {}) << body << 0 << 200;
        // Packed by hand instead of through the gzip flag, so that the row decides how the header
        // is spelled.
        Reply upper{200, tvtest::gzip(body), "application/json", {{"Content-Encoding", "GZIP"}}};
        QTest::newRow("GZIP in capitals") << upper << body << 0 << 200;
        QTest::newRow("identity") << with("application/json", E::Identity, {{"Content-Encoding", "identity"}}) << body << 0
                                  << 200;
        QTest::newRow("unknown encoding") << with("application/json", E::Identity, {{"Content-Encoding", "br"}})
                                          << QByteArray() << 0 << 200;
        Reply broken{200, "not compressed at all", "application/json", {{"Content-Encoding", "gzip"}}};
        QTest::newRow("gzip that is not") << broken << QByteArray() << 0 << 200;
        // Without a type the body is left unread, as long as the reply is no attachment; the row
        // "without a type" of the attachment test shows the other case.
        QTest::newRow("no content type") << with(QByteArray(), E::Identity, {}) << QByteArray() << 0 << 200;
        QTest::newRow("multipart reply") << with("multipart/form-data; boundary=x", E::Identity, {}) << QByteArray() << 0
                                         << 200;
        // An error status does not discard the body: what the server says about the error reaches
        // the caller, inflated if need be.
        QTest::newRow("error with a body") << with("application/json", E::Identity, {}, 500) << body
                                           << int(QNetworkReply::InternalServerError) << 500;
        QTest::newRow("error, gzipped body") << with("application/json", E::Gzip, {}, 404) << body
                                             << int(QNetworkReply::ContentNotFoundError) << 404;
    }
    void howRepliesAreRead()
    {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, response);
        QFETCH(int, error);
        QFETCH(int, status);
        m_server.enqueue("GET", QStringLiteral("/read"), reply);
        restruntime::HttpRequestInput input(url(QStringLiteral("/read")), QStringLiteral("GET"));
        Exchange exchange;
        exchange.worker.setResponseCompressionEnabled(true);
        QVERIFY(exchange.run(input));
        QCOMPARE(exchange.worker.response, response);
        QCOMPARE(int(exchange.worker.error_type), error);
        QCOMPARE(exchange.worker.getHttpResponseCode(), status);
        QCOMPARE(exchange.finished.count(), 1);
        // The row without a type has no header to look for.
        if (!reply.contentType.isEmpty()) {
            const auto headers = exchange.worker.getResponseHeaders();
            QString type;
            // Header names have no fixed case, and the map's keys are compared by case otherwise,
            // so each key is tried instead of looking one up.
            for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                if (it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0)
                    type = it.value();
            QCOMPARE(type, QString::fromLatin1(reply.contentType));
        }
    }

    // A server's name for an attachment never picks a file: the body stays
    // in memory like any other reply's, and only a caller asking for the
    // file gets one, in the program's private folder under a name made
    // there. At logon the current folder is the home folder, where a name
    // like ".bashrc" would do harm.
    void attachmentsNeverLandWhereTheServerSays_data()
    {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("name"); // "{uuid}": a generated name; empty: no attachment
        QTest::addColumn<QByteArray>("response");
        const Reply csv{200, "payload", "text/csv; charset=utf-8", {}};
        Reply gzipped = csv;
        gzipped.gzip = true;
        const Reply untyped{200, "payload", QByteArray(), {}};
        QTest::newRow("dot file") << QByteArray("attachment; filename=.bashrc") << csv << ".bashrc" << QByteArray("payload");
        QTest::newRow("quoted name") << QByteArray("attachment; filename=\".bashrc\"") << csv << ".bashrc"
                                     << QByteArray("payload");
        // Only the part behind the last separator survives: "../../.bashrc" is offered as
        // ".bashrc".
        QTest::newRow("climbing out") << QByteArray("attachment; filename=\"../../.bashrc\"") << csv << ".bashrc"
                                      << QByteArray("payload");
        QTest::newRow("absolute path") << QByteArray("attachment; filename=/etc/cron.d/x") << csv << "x"
                                       << QByteArray("payload");
        // Backslashes separate folders as well, on whatever system the program runs, so
        // "..\..\x.bat" leaves "x.bat".
        QTest::newRow("windows path") << QByteArray("attachment; filename=..\\..\\x.bat") << csv << "x.bat"
                                      << QByteArray("payload");
        // Two dots name a folder, not a file. They count as no name at all, and a generated one
        // takes their place.
        QTest::newRow("only dots") << QByteArray("attachment; filename=..") << csv << "{uuid}" << QByteArray("payload");
        QTest::newRow("no name") << QByteArray("attachment") << csv << "{uuid}" << QByteArray("payload");
        QTest::newRow("name without value") << QByteArray("attachment; filename=") << csv << "{uuid}"
                                            << QByteArray("payload");
        QTest::newRow("gzipped") << QByteArray("attachment;filename=.profile") << gzipped << ".profile"
                                 << QByteArray("payload");
        // Being an attachment is enough for the body to be read; the missing type only leaves the
        // attachment's own type empty.
        QTest::newRow("without a type") << QByteArray("attachment; filename=.profile") << untyped << ".profile"
                                        << QByteArray("payload");
        // An inline reply yields neither an attachment nor a response, although its status and its
        // type are fine.
        QTest::newRow("inline") << QByteArray("inline; filename=x.txt") << csv << "" << QByteArray();
        // The type and the parameter's name are read in any case.
        QTest::newRow("Attachment") << QByteArray("Attachment") << csv << "{uuid}" << QByteArray("payload");
        QTest::newRow("ATTACHMENT") << QByteArray("ATTACHMENT") << csv << "{uuid}" << QByteArray("payload");
        QTest::newRow("Attachment; filename") << QByteArray("Attachment; filename=report.csv") << csv << "report.csv"
                                              << QByteArray("payload");
        QTest::newRow("ATTACHMENT; quoted filename") << QByteArray("ATTACHMENT; filename=\"report.csv\"") << csv
                                                     << "report.csv" << QByteArray("payload");
        QTest::newRow("aTtAcHmEnT;filename, gzipped") << QByteArray("aTtAcHmEnT;filename=.profile") << gzipped
                                                      << ".profile" << QByteArray("payload");
        QTest::newRow("attachment; FILENAME") << QByteArray("attachment; FILENAME=report.csv") << csv << "report.csv"
                                              << QByteArray("payload");
        QTest::newRow("Attachment; Filename, folders") << QByteArray("Attachment; Filename=\"../../.bashrc\"") << csv
                                                       << ".bashrc" << QByteArray("payload");
        QTest::newRow("Attachment; filename, without a type") << QByteArray("Attachment; filename=.profile")
                                                              << untyped << ".profile" << QByteArray("payload");
        QTest::newRow("Inline") << QByteArray("Inline; filename=x.txt") << csv << "" << QByteArray();
        // Blanks may stand around the type, the separators and the parameter.
        QTest::newRow("Attachment ; filename") << QByteArray("Attachment ; filename=x.json") << csv << "x.json"
                                               << QByteArray("payload");
        QTest::newRow("a tab before ;, gzipped") << QByteArray("attachment\t;filename=x.json") << gzipped << "x.json"
                                                 << QByteArray("payload");
        QTest::newRow("blanks around ; and =, quoted") << QByteArray("attachment ;  filename = \"x.json\" ") << csv
                                                       << "x.json" << QByteArray("payload");
        QTest::newRow("inline ; filename") << QByteArray("inline ; filename=x.json") << csv << "" << QByteArray();
    }
    void attachmentsNeverLandWhereTheServerSays()
    {
        QFETCH(QByteArray, disposition);
        QFETCH(Reply, reply);
        QFETCH(QString, name);
        QFETCH(QByteArray, response);
        const QString root = tvtest::TestEnvironment::instance()->root();
        const QString home = root + u"/home"_s;
        // Stands where a file written under the server's name would land. Its content is checked
        // again after the exchange.
        writeWhole(home + u"/.bashrc"_s, "mine");
        const QString current = QDir::currentPath();
        // A bare name such as .bashrc is resolved against the current folder, so the test moves
        // into the one that holds the file just written.
        QVERIFY(QDir::setCurrent(home));
        // Put back by a guard because a failing check returns early, which would leave the tests
        // after it in the wrong folder.
        const auto back = qScopeGuard([&current] { QDir::setCurrent(current); });
        const QString privateFolder = restruntime::HttpFileElement::privateFolder();
        QVERIFY(!privateFolder.isEmpty());
        // Taken after the private folder is known and before the request goes out, so that a file
        // showing up elsewhere must stem from the exchange or from fetching the attachments.
        const QStringList before = filesOutside(root, privateFolder);

        reply.headers.append({"Content-Disposition", disposition});
        m_server.enqueue("GET", QStringLiteral("/file"), reply);
        restruntime::HttpRequestInput input(url(QStringLiteral("/file")), QStringLiteral("GET"));
        Exchange exchange;
        exchange.worker.setResponseCompressionEnabled(true);
        QVERIFY(exchange.run(input));
        QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
        QCOMPARE(exchange.worker.response, response);

        // This call comes before the folders are compared, so the comparison covers the writing of
        // the file as well as the exchange itself.
        const auto attachments = exchange.worker.getAttachments();
        QCOMPARE(filesOutside(root, privateFolder), before);
        QCOMPARE(readWhole(home + u"/.bashrc"_s), QByteArray("mine"));
        if (name.isEmpty()) {
            QVERIFY(attachments.isEmpty());
            return;
        }
        QCOMPARE(attachments.size(), 1);
        const QString key = attachments.firstKey();
        // A generated name differs each time, so only its shape is checked: 36 hex digits and
        // hyphens in braces.
        if (name == QLatin1String("{uuid}"))
            QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9a-f-]{36}\\}$")).match(key).hasMatch(), qPrintable(key));
        else
            QCOMPARE(key, name);
        const auto element = attachments.first();
        QCOMPARE(element.request_filename, key);
        // Only the type itself is kept: the charset behind the semicolon is dropped.
        QCOMPARE(element.mime_type, reply.contentType.isEmpty() ? QString() : QStringLiteral("text/csv"));
        const QFileInfo file(element.local_filename);
        QCOMPARE(file.absolutePath(), privateFolder);
        // The name on disk has to read as a UUID, so it owes nothing to the name the server
        // offered, which lives on only as the key and request_filename.
        QVERIFY2(!QUuid::fromString(file.fileName()).isNull(), qPrintable(file.fileName()));
        // Qt reports the rights of the file's owner and those of the current user apart, and here
        // they are the same person, so both groups appear. Group and others must have none.
        QCOMPARE(file.permissions() & allPermissions, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                         | QFile::WriteUser);
        QCOMPARE(QFileInfo(privateFolder).permissions() & allPermissions,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                     | QFile::ExeUser);
        QCOMPARE(readWhole(element.local_filename), response);
        // Asked again, the same file.
        QCOMPARE(exchange.worker.getAttachments().first().local_filename, element.local_filename);
    }

    // The name an attachment header offers is a plain name whatever frames
    // it: no blank, quote or NUL around it, also behind a folder part.
    void attachmentNameIsPlain_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("name");
        // The literal knows its length, so the NUL at its end is part of the header and is not
        // taken for the end of the string.
        QTest::newRow("NUL after a blank") << u"attachment; filename=.bashrc \0"_s << u".bashrc"_s;
        QTest::newRow("NUL after the closing quote") << u"attachment; filename=\".bashrc\"\0"_s << u".bashrc"_s;
        // Cutting off the folder brings blanks to the edge that stood inside before: "reports/
        // .bashrc " leaves " .bashrc ", which has to be trimmed once more.
        QTest::newRow("blank behind a folder") << u"attachment; filename=\"reports/ .bashrc \""_s << u".bashrc"_s;
        QTest::newRow("quote behind a folder") << u"attachment; filename=reports/\".bashrc\""_s << u".bashrc"_s;
        // The two dots appear only after the folder and the blanks are gone, so they have to be
        // refused at the end. The name is then empty, while the reply still counts as an
        // attachment.
        QTest::newRow("dots behind a folder") << u"attachment; filename=\"a/ .. \""_s << QString();
        QTest::newRow("blank inside") << u"attachment; filename=\"my report.csv\""_s << u"my report.csv"_s;
        QTest::newRow("blank before the semicolon") << u"Attachment ; filename=x.json"_s << u"x.json"_s;
        QTest::newRow("blanks around the type") << u" \tattachment\t ;filename=x.json"_s << u"x.json"_s;
        QTest::newRow("blanks around the name") << u"attachment;  FileName =x.json"_s << u"x.json"_s;
        QTest::newRow("blanks around the value") << u"attachment; filename= \"x.json\" ;"_s << u"x.json"_s;
        QTest::newRow("a blank after the type alone") << u"attachment "_s << QString();
    }
    void attachmentNameIsPlain()
    {
        QFETCH(QString, header);
        QFETCH(QString, name);
        const auto disposition = restruntime::ContentDisposition::parse(header);
        QVERIFY(disposition.isAttachment);
        QCOMPARE(disposition.fileName, name);
    }

    // A link planted where the private folder goes is not written through.
    void aPlantedLinkIsNoPrivateFolder()
    {
        const QString folder = restruntime::HttpFileElement::privateFolder();
        // The real folder has to go first, since the link takes its place under the same name.
        QVERIFY(QDir(folder).removeRecursively());
        QTemporaryDir elsewhere;
        QVERIFY(QFile::link(elsewhere.path(), folder));
        // Removes the link and not what it points to, so that tests running later can have the
        // real folder made again.
        const auto removeLink = qScopeGuard([&folder] { QFile::remove(folder); });
        // The empty path is how a refusal is reported; saveToPrivateFile() then fails and leaves
        // local_filename empty.
        QCOMPARE(restruntime::HttpFileElement::privateFolder(), QString());
        restruntime::HttpFileElement element;
        QVERIFY(!element.saveToPrivateFile(QString(), u"x"_s, QString(), "data"));
        QCOMPARE(element.local_filename, QString());
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // A reply that keeps coming in pieces: the integration client waits for
    // it to end, the analytics client's limit covers the whole exchange.
    void timeOutPolicies_data()
    {
        // Three tests below borrow these rows for the sake of the policy and do not read the
        // second column.
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<bool>("timesOut");
        QTest::newRow("restart on progress") << Policy::RestartOnProgress << false;
        QTest::newRow("whole exchange") << Policy::WholeExchange << true;
    }
    void timeOutPolicies()
    {
        QFETCH(Policy, policy);
        QFETCH(bool, timesOut);
        // Twelve pieces 100 ms apart leave 1100 ms between the first and the last. Each gap is far
        // below the time-out of 400 ms, the whole is far above it, so the two policies must end
        // differently.
        Reply trickle{200, {}, "application/json", {}};
        for (int i = 0; i < 12; ++i)
            trickle.pieces << QByteArray("[piece ") + QByteArray::number(i) + "]";
        trickle.interval = 100ms;
        m_server.enqueue("GET", QStringLiteral("/trickle"), trickle);

        restruntime::HttpRequestInput input(url(QStringLiteral("/trickle")), QStringLiteral("GET"));
        Exchange exchange(policy);
        exchange.worker.setTimeOut(400);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(exchange.run(input));
        const qint64 took = clock.elapsed();
        if (timesOut) {
            QCOMPARE(exchange.worker.error_type, QNetworkReply::TimeoutError);
            QCOMPARE(exchange.worker.error_str, QStringLiteral("Timed out waiting for response"));
            // The pieces that arrived before the time-out are dropped; a part of a reply is not
            // handed out as a response.
            QCOMPARE(exchange.worker.response, QByteArray());
            // Ending before 1100 ms shows that the limit struck while pieces were still due.
            QVERIFY2(took < 1100, qPrintable(QString::number(took)));
        } else {
            QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
            QVERIFY(exchange.worker.response.startsWith("[piece 0][piece 1]"));
            QVERIFY(exchange.worker.response.endsWith("[piece 11]"));
            QVERIFY2(took >= 1100, qPrintable(QString::number(took)));
        }
        // Longer than the time-out, so a timer left running would strike within the wait and raise
        // the count.
        QTest::qWait(600); // nothing more arrives, the abort included
        QCOMPARE(exchange.finished.count(), 1);
        // The signal's argument has to be the very worker that finished, which lets a receiver
        // tell several apart.
        QCOMPARE(exchange.finished.first().first().value<HttpRequestWorker *>(), &exchange.worker);
    }

    // A coarse timer strikes up to 5 % early (285 ms for 300 ms); a
    // request's limit must be kept. Measured from before the request goes
    // out, against a server that answers only after the limit, a few times
    // so that an early strike has its chance.
    void aTimeOutNeverStrikesEarly_data() { timeOutPolicies_data(); }
    void aTimeOutNeverStrikesEarly()
    {
        QFETCH(Policy, policy);
        Reply late{200, "late", "text/plain", {}};
        late.delay = 2s;
        for (int round = 0; round < 5; ++round) {
            m_server.enqueue("GET", QStringLiteral("/late"), late);
            restruntime::HttpRequestInput input(url(QStringLiteral("/late")), QStringLiteral("GET"));
            Exchange exchange(policy);
            exchange.worker.setTimeOut(300);
            QElapsedTimer clock;
            clock.start();
            // The wait allows more silence than the 300 ms limit and the server's 2 s together, so
            // it is the worker that ends the exchange and not run() giving up.
            QVERIFY(exchange.run(input, 5s));
            const qint64 took = clock.elapsed();
            QCOMPARE(exchange.worker.error_type, QNetworkReply::TimeoutError);
            QVERIFY2(took >= 300, qPrintable(QStringLiteral("round %1: %2 ms").arg(round).arg(took)));
        }
    }

    void aReplyThatNeverComesTimesOut_data() { timeOutPolicies_data(); }
    void aReplyThatNeverComesTimesOut()
    {
        QFETCH(Policy, policy);
        Reply never;
        never.stall = true;
        m_server.enqueue("POST", QStringLiteral("/never"), never);
        restruntime::HttpRequestInput input(url(QStringLiteral("/never")), QStringLiteral("POST"));
        input.request_body = "{}";
        Exchange exchange(policy);
        exchange.worker.setTimeOut(300);
        QVERIFY(exchange.run(input, 5s));
        QCOMPARE(exchange.worker.error_type, QNetworkReply::TimeoutError);
        // No status line ever came, and -1 says so.
        QCOMPARE(exchange.worker.getHttpResponseCode(), -1);
        // The time-out must not send the request a second time, which for a POST could repeat its
        // effect.
        QCOMPARE(m_server.requests().size(), 1);
        QTest::qWait(300);
        QCOMPARE(exchange.finished.count(), 1);
    }

    // A handshake that never completes leaves the request unsent; it must
    // not hold the worker (and a queue behind it) for ever.
    void aRequestThatCannotGoOutTimesOut_data() { timeOutPolicies_data(); }
    void aRequestThatCannotGoOutTimesOut()
    {
        QFETCH(Policy, policy);
        // Without TLS the https request would fail at once with another error and say nothing
        // about the time-out.
        QVERIFY2(QSslSocket::supportsSsl(), "the test needs a TLS backend");
        constexpr auto hold = 30s;
        // Takes the connection and then says nothing, so the handshake waits and the request stays
        // behind it.
        tvtest::HangUpServer silent(hold);
        QVERIFY(silent.isListening());
        restruntime::HttpRequestInput input(QStringLiteral("https://127.0.0.1:%1/x").arg(silent.serverPort()),
                                            QStringLiteral("POST"));
        input.request_body = "{}";
        Exchange exchange(policy);
        // The time-out strikes within twice its length, long before the
        // server hangs up: a strike that came late fails, while a worker's
        // first exchange on a loaded machine (its thread, its TLS) has a
        // whole time-out of room, which a time-out of a few hundred
        // milliseconds does not give it.
        constexpr int timeOut = 3000;
        exchange.worker.setTimeOut(timeOut);
        QElapsedTimer clock;
        clock.start();
        // Waiting as long as the server holds lets a late strike end the exchange and be judged by
        // the clock below, instead of appearing as a wait that failed.
        QVERIFY(exchange.run(input, hold));
        const qint64 took = clock.elapsed();
        QCOMPARE(exchange.worker.error_type, QNetworkReply::TimeoutError);
        QVERIFY2(took < 2 * timeOut, qPrintable(QString::number(took)));
        QCOMPARE(silent.connections, 1);
    }

    // A reply that keeps trickling in never lets the integration client's
    // time-out strike, nor the analytics client's when it has none: the
    // overall deadline ends the exchange as the time-out would, once.
    void aTrickledReplyEndsAtTheDeadline_data()
    {
        QTest::addColumn<Policy>("policy");
        QTest::addColumn<int>("timeOut");
        QTest::newRow("restart on progress") << Policy::RestartOnProgress << 400;
        QTest::newRow("whole exchange without a time-out") << Policy::WholeExchange << 0;
    }
    void aTrickledReplyEndsAtTheDeadline()
    {
        QFETCH(Policy, policy);
        QFETCH(int, timeOut);
        Reply trickle{200, {}, "application/json", {}};
        // Thirty pieces take 2.9 s, four times the deadline. The gaps of 100 ms keep the time-out
        // of 400 ms from striking, and 0 in the other row means there is none.
        for (int i = 0; i < 30; ++i)
            trickle.pieces << QByteArray("[piece ") + QByteArray::number(i) + "]";
        trickle.interval = 100ms;
        m_server.enqueue("GET", QStringLiteral("/trickle"), trickle);

        restruntime::HttpRequestInput input(url(QStringLiteral("/trickle")), QStringLiteral("GET"));
        Exchange exchange(policy);
        exchange.worker.setTimeOut(timeOut);
        exchange.worker.setDeadline(700ms);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(exchange.run(input));
        const qint64 took = clock.elapsed();
        QCOMPARE(exchange.worker.error_type, QNetworkReply::TimeoutError);
        QCOMPARE(exchange.worker.error_str, QStringLiteral("Timed out waiting for response"));
        QCOMPARE(exchange.worker.response, QByteArray());
        QCOMPARE(exchange.worker.getHttpResponseCode(), -1); // as for any time-out
        // The lower bound leaves room for a deadline timer that strikes slightly early, 5 % of 700
        // ms being 35 ms. The upper one lies below the 2.9 s the reply would take, so the end
        // cannot be the reply's own.
        QVERIFY2(took >= 650 && took < 2500, qPrintable(QString::number(took)));
        QTest::qWait(300); // nothing more arrives, the abort included
        QCOMPARE(exchange.finished.count(), 1);
    }

    // The reply's cap holds for what is announced, what streams in without
    // a length, what a small compressed body inflates to and what an
    // attachment would write: one byte over fails the exchange with an
    // error naming the cap, once; exactly the cap is read.
    void aReplyOverTheCapFails_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("fails");
        const QByteArray atCap(1000, 'x');
        const QByteArray over(1001, 'x');
        QTest::newRow("announced, at the cap") << Reply{200, atCap, "text/plain", {}} << false;
        QTest::newRow("announced, one byte over") << Reply{200, over, "text/plain", {}} << true;
        // Going over the cap takes precedence over the server's own error: the worker reports the
        // cap, while the status stays 500.
        QTest::newRow("error reply one byte over") << Reply{500, over, "text/plain", {}} << true;
        Reply streamed{200, {}, "text/plain", {}};
        // The first piece is within the cap and the second brings the sum to 1001, so the excess
        // can be noticed only while the reply is coming in.
        streamed.pieces = {QByteArray(600, 'x'), QByteArray(401, 'x')};
        streamed.interval = 20ms;
        QTest::newRow("streamed, one byte over") << streamed << true;
        Reply streamedAtCap = streamed;
        streamedAtCap.pieces = {QByteArray(600, 'x'), QByteArray(400, 'x')};
        QTest::newRow("streamed, at the cap") << streamedAtCap << false;
        // A thousand equal letters pack into a small fraction of the cap, so the transfer itself
        // passes and the limit has to hold while inflating.
        Reply inflating{200, over, "text/plain", {}};
        inflating.gzip = true;
        QTest::newRow("inflates to one byte over") << inflating << true;
        Reply inflatingAtCap{200, atCap, "text/plain", {}};
        inflatingAtCap.gzip = true;
        QTest::newRow("inflates to the cap") << inflatingAtCap << false;
        Reply attachment{200, over, "text/csv", {{"Content-Disposition", "attachment; filename=big.csv"}}};
        QTest::newRow("attachment one byte over") << attachment << true;
    }
    void aReplyOverTheCapFails()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, fails);
        m_server.enqueue("GET", QStringLiteral("/big"), reply);
        restruntime::HttpRequestInput input(url(QStringLiteral("/big")), QStringLiteral("GET"));
        Exchange exchange;
        exchange.worker.setTimeOut(5000);
        exchange.worker.setMaxResponseSize(1000);
        exchange.worker.setResponseCompressionEnabled(true);
        QVERIFY(exchange.run(input));
        if (fails) {
            // The whole reply is refused, not cut at the cap: the response is empty and there is
            // no attachment.
            QCOMPARE(exchange.worker.error_type, QNetworkReply::UnknownContentError);
            QCOMPARE(exchange.worker.error_str, QStringLiteral("Reply larger than the cap of 1000 bytes"));
            QCOMPARE(exchange.worker.response, QByteArray());
            QVERIFY(exchange.worker.getAttachments().isEmpty());
        } else {
            QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
            QCOMPARE(exchange.worker.response.size(), 1000);
        }
        // The status was received before the cap was passed and remains readable, unlike after a
        // time-out, where it is -1.
        QCOMPARE(exchange.worker.getHttpResponseCode(), reply.status);
        QTest::qWait(100);
        QCOMPARE(exchange.finished.count(), 1);
    }

    void noTimeLimitWhenZero()
    {
        Reply late{200, "late", "text/plain", {}};
        late.delay = 300ms;
        m_server.enqueue("GET", QStringLiteral("/late"), late);
        restruntime::HttpRequestInput input(url(QStringLiteral("/late")), QStringLiteral("GET"));
        Exchange exchange;
        // The limit of 100 ms is set first so that 0 has something to lift; were it still in
        // force, the reply after 300 ms would come too late.
        exchange.worker.setTimeOut(100);
        exchange.worker.setTimeOut(0);
        QVERIFY(exchange.run(input));
        QCOMPARE(exchange.worker.error_type, QNetworkReply::NoError);
        QCOMPARE(exchange.worker.response, QByteArray("late"));
    }

    void anUnreachableHostFinishesOnce()
    {
        restruntime::HttpRequestInput input(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()),
                                            QStringLiteral("GET"));
        Exchange exchange;
        exchange.worker.setTimeOut(5000);
        QVERIFY(exchange.run(input));
        QCOMPARE(exchange.worker.error_type, QNetworkReply::ConnectionRefusedError);
        QVERIFY(!exchange.worker.error_str.isEmpty());
        // The connection was refused before HTTP began, so there is an error and its text but no
        // status.
        QCOMPARE(exchange.worker.getHttpResponseCode(), -1);
        QTest::qWait(100);
        QCOMPARE(exchange.finished.count(), 1);
    }
};

// The file included below carries the meta-object code for the class. It is needed because a class
// with Q_OBJECT is declared here in a source file, not in a header.
TV_TEST_MAIN(TestHttpRequestWorker)
#include "tst_httprequestworker.moc"
