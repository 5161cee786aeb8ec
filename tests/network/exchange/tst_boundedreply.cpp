// A reply held to its limits: the overall deadline ends one that keeps
// trickling in, the cap one that is larger than announced or streams past
// it, and a reply within both is left alone. Catches a limit that never
// strikes, one that strikes a reply within it, and an owner that deletes
// its finished reply at once tripping over the watcher.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestMain.h"
#include "network/exchange/BoundedAccessManager.h"
#include "network/exchange/BoundedReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>
#include <optional>

using namespace std::chrono_literals;
using exchange::BoundedReply;
using Breach = BoundedReply::Breach;
using Reply = tvtest::FakeHttpServer::Reply;

Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(std::optional<Breach>)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

namespace {

Reply trickling(int pieces)
{
    Reply reply{200, {}, "text/plain", {}};
    reply.pieces = QList<QByteArray>(pieces, "x");
    reply.interval = 100ms;
    return reply;
}

} // namespace

class TestBoundedReply : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_server;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.listen()); }

    void limits_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<std::optional<Breach>>("breach");
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::chrono::milliseconds>("deadline");
        // Where the deadline is not the point it is long: a first exchange
        // on a loaded machine may take longer than half a second.
        const std::chrono::milliseconds roomy = 10s;
        const QString overCap = QStringLiteral("Reply larger than the cap of 100 bytes");
        QTest::newRow("within both") << Reply{200, QByteArray(100, 'x'), "text/plain", {}} << std::optional<Breach>()
                                     << QString() << roomy;
        QTest::newRow("announced one byte over") << Reply{200, QByteArray(101, 'x'), "text/plain", {}}
                                                 << std::optional<Breach>(Breach::Size) << overCap << roomy;
        Reply streamed{200, {}, "text/plain", {}};
        streamed.pieces = {QByteArray(60, 'x'), QByteArray(41, 'x')};
        streamed.interval = 50ms;
        QTest::newRow("streamed one byte over")
            << streamed << std::optional<Breach>(Breach::Size) << overCap << roomy;
        QTest::newRow("trickled past the deadline")
            << trickling(30) << std::optional<Breach>(Breach::Deadline)
            << QStringLiteral("No complete reply within the deadline of 500 ms")
            << std::chrono::milliseconds(500ms);
    }

    void limits()
    {
        QFETCH(Reply, reply);
        QFETCH(std::optional<Breach>, breach);
        QFETCH(QString, text);
        QFETCH(std::chrono::milliseconds, deadline);
        m_server.enqueue("GET", QStringLiteral("/r"), reply);
        QNetworkAccessManager manager;
        // The owner lets its reply go as soon as it has finished.
        std::unique_ptr<QNetworkReply> owned(manager.get(QNetworkRequest(m_server.baseUrl().resolved(QUrl(QStringLiteral("/r"))))));
        BoundedReply::watch(owned.get(), {deadline, 100});
        std::optional<Breach> seen;
        QString seenText;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        connect(owned.get(), &QNetworkReply::finished, this, [&] {
            seen = BoundedReply::breachOf(owned.get());
            seenText = BoundedReply::breachTextOf(owned.get());
            error = owned->error();
            if (!seen)
                body = owned->readAll();
            owned.reset();
        });
        QVERIFY(tvtest::waitUntil([&] { return !owned; }, 30s));
        QCOMPARE(seen, breach);
        QCOMPARE(seenText, text);
        if (breach) {
            // Aborted, unless it came whole before the abort could land.
            QVERIFY(error == QNetworkReply::OperationCanceledError || error == QNetworkReply::NoError);
        } else {
            QCOMPARE(error, QNetworkReply::NoError);
            QCOMPARE(body.size(), 100);
        }
        QTest::qWait(50); // nothing of the watcher outlives the reply
    }

    // A handler is called instead of the abort, once, from the event loop.
    void aHandlerEndsTheExchangeItsOwnWay()
    {
        m_server.enqueue("GET", QStringLiteral("/h"), trickling(30));
        QNetworkAccessManager manager;
        QNetworkReply *reply = manager.get(QNetworkRequest(m_server.baseUrl().resolved(QUrl(QStringLiteral("/h")))));
        QList<Breach> calls;
        BoundedReply::watch(reply, {300ms, 0}, [&](Breach breach) {
            calls << breach;
            reply->abort();
        });
        QVERIFY(tvtest::waitUntil([&] { return reply->isFinished(); }, 10s));
        QCOMPARE(calls, QList<Breach>{Breach::Deadline});
        QTest::qWait(100);
        QCOMPARE(calls.size(), 1);
        reply->deleteLater();
    }

    // Every reply of the manager is held to its limits.
    void theManagerWatchesEveryReply()
    {
        m_server.enqueue("GET", QStringLiteral("/a"), Reply{200, QByteArray(10, 'x'), "text/plain", {}});
        m_server.enqueue("GET", QStringLiteral("/b"), Reply{200, QByteArray(101, 'x'), "text/plain", {}});
        exchange::BoundedAccessManager manager({5s, 100});
        std::unique_ptr<QNetworkReply> a(manager.get(QNetworkRequest(m_server.baseUrl().resolved(QUrl(QStringLiteral("/a"))))));
        std::unique_ptr<QNetworkReply> b(manager.get(QNetworkRequest(m_server.baseUrl().resolved(QUrl(QStringLiteral("/b"))))));
        QVERIFY(tvtest::waitUntil([&] { return a->isFinished() && b->isFinished(); }, 10s));
        QCOMPARE(BoundedReply::breachOf(a.get()), std::nullopt);
        QCOMPARE(a->readAll().size(), 10);
        QCOMPARE(BoundedReply::breachOf(b.get()), std::optional<Breach>(Breach::Size));
    }
};

TV_TEST_MAIN(TestBoundedReply)
#include "tst_boundedreply.moc"
