// The two halves of the cloud backend benchmark (bench/rest.sh):
//
//   restbench serve <items> <port-file> <body-file>
//       a scripted cloud on 127.0.0.1 that answers every posting of scripts
//       with <items> results; writes its port to <port-file> and the first
//       request body it receives to <body-file>, and runs until its standard
//       input closes;
//   restbench post <base-url> <items>
//       one agent-side posting of <items> scripts through the REST backend
//       (makeDB, the executor, the queue, the generated client, the worker);
//       prints post_ms=<time of the posting alone> and exits 0 when every
//       item got its result.
#include "bench/BenchSupport.h"
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/bearerToken.h"
#include "integration/records/IntegrationItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QThreadPool>

#include <cstdio>
#include <vector>

namespace {


QByteArray resultsFor(int count)
{
    QByteArray body = R"({"code": 0, "message": "Processed", "results": [)";
    for (int i = 0; i < count; ++i)
        body += (i ? ", " : "") + QByteArray(R"({"source_id": "bench-)") + QByteArray::number(i)
                + R"(", "response": {"code": 1, "message": "Added"}})";
    return body + "]}";
}

int serve(int count, const QString &portFile, const QString &bodyFile)
{
    tvtest::FakeHttpServer cloud;
    if (!cloud.listen()) {
        std::fprintf(stderr, "restbench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    cloud.setStanding("POST", QStringLiteral("/v1/incoming/prescriptions"), tvtest::FakeHttpServer::Reply{200, resultsFor(count)});
    bool bodyWritten = false;
    QObject::connect(&cloud, &tvtest::FakeHttpServer::requestReceived, &cloud,
                     [&](const tvtest::FakeHttpServer::Request &request) {
                         if (!bodyWritten) {
                             QFile file(bodyFile);
                             bodyWritten = file.open(QIODevice::WriteOnly) && file.write(request.body) == request.body.size();
                         }
                         cloud.clearRequests(); // bodies of many rounds would pile up
                     });
    return tvbench::serveUntilInputCloses("restbench", portFile, cloud.port());
}

int post(const QString &base, int count)
{
    const auto items = tvbench::makeItems(count);
    QList<IntegrationItem *> list;
    for (const auto &item : items)
        list << item.get();
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    db::rest::bearerToken = QStringLiteral("Bearer bench-token");
    db::rest::NetworkAccessManager::initialise(base);
    db::Db::makeDB(QStringLiteral("restapi"));

    QElapsedTimer clock;
    clock.start();
    const auto answer = tvtest::await(db::currentDb->addIntegrationItem(list, false, db::Cancel::fresh()), std::chrono::minutes(5));
    const qint64 took = clock.elapsed();
    int status = 0;
    if (!answer || !answer->has_value()) {
        std::fprintf(stderr, "restbench: posting failed: %s\n", answer ? qPrintable(answer->error()) : "timed out");
        status = 1;
    } else if ((*answer)->size() != count) {
        std::fprintf(stderr, "restbench: %lld results for %d items\n", qlonglong((*answer)->size()), count);
        status = 1;
    }
    std::printf("post_ms=%lld\n", took);
    db::currentDb.reset();
    QThreadPool::globalInstance()->waitForDone();
    db::rest::networkAccessManager.reset();
    db::currentDbStatus.reset();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tv.backend.debug=false\ntv.backend.info=false\ndefault.debug=false"));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "serve" && argc == 5)
        return serve(QByteArray(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
    if (mode == "post" && argc == 4)
        return post(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    std::fprintf(stderr, "usage: restbench serve <items> <port-file> <body-file>\n"
                         "       restbench post <base-url> <items>\n");
    return 2;
}
