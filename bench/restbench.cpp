// The two halves of the cloud backend benchmark (bench/rest.sh):
//
//   restbench serve <port-file> <body-folder>
//       a scripted cloud on 127.0.0.1 that answers every posting of scripts
//       or invoices with one result per item it holds; writes its port to
//       <port-file> and the first body of each kind and count to
//       <body-folder>/<prescriptions|invoices>-<count>.json, and runs until
//       its standard input closes;
//   restbench post <base-url> <items> [scripts|invoices]
//       one agent-side posting of <items> scripts or invoices through the
//       REST backend (makeDB, the executor, the queue, the generated client,
//       the worker); prints post_ms=<time of the posting alone>,
//       before_kb=<resident memory just before it> and peak_kb=<the peak
//       during it>, and exits 0 when every item got its result.
#include "bench/BenchSupport.h"
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestEnvironment.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/bearerToken.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>
#include <QThreadPool>

#include <cstdio>
#include <vector>

namespace {


QByteArray resultsFor(qsizetype count)
{
    QByteArray body = R"({"code": 0, "message": "Processed", "results": [)";
    for (qsizetype i = 0; i < count; ++i)
        body += (i ? ", " : "") + QByteArray(R"({"source_id": "bench-)") + QByteArray::number(i)
                + R"(", "response": {"code": 1, "message": "Added"}})";
    return body + "]}";
}

int serve(const QString &portFile, const QString &bodyFolder)
{
    tvtest::FakeHttpServer cloud;
    if (!cloud.listen()) {
        std::fprintf(stderr, "restbench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    QSet<QString> written;
    for (const QString &kind : {QStringLiteral("prescriptions"), QStringLiteral("invoices")}) {
        cloud.setHandler("POST", QStringLiteral("/v1/incoming/") + kind,
                         [&cloud, &written, bodyFolder, kind](const tvtest::FakeHttpServer::Request &request) {
                             // One result per item: each item, and no line of an invoice, has a source id.
                             const qsizetype count = request.body.count("\"source_id\"");
                             const QString name = QStringLiteral("%1/%2-%3.json").arg(bodyFolder, kind).arg(count);
                             if (!written.contains(name)) {
                                 QFile file(name);
                                 if (file.open(QIODevice::WriteOnly) && file.write(request.body) == request.body.size())
                                     written.insert(name);
                             }
                             cloud.clearRequests(); // bodies of many rounds would pile up
                             return tvtest::FakeHttpServer::Reply{200, resultsFor(count)};
                         });
    }
    return tvbench::serveUntilInputCloses("restbench", portFile, cloud.port());
}

int post(const QString &base, int count, bool invoices)
{
    std::vector<std::unique_ptr<IntegrationItem>> items;
    std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoiceItems;
    if (invoices)
        invoiceItems = tvbench::makeInvoices(count);
    else
        items = tvbench::makeItems(count);
    QList<IntegrationItem *> list;
    for (const auto &item : items)
        list << item.get();
    QList<IntegrationInvoiceItem *> invoiceList;
    for (const auto &invoice : invoiceItems)
        invoiceList << invoice.get();
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    db::rest::bearerToken = QStringLiteral("Bearer bench-token");
    db::rest::NetworkAccessManager::initialise(base);
    db::Db::makeDB(QStringLiteral("restapi"));

    const long before = tvbench::residentKb();
    tvbench::resetPeakMemory();
    QElapsedTimer clock;
    clock.start();
    const auto answer = tvtest::await(invoices ? db::currentDb->addIntegrationInvoiceItem(invoiceList, false, db::Cancel::fresh())
                                               : db::currentDb->addIntegrationItem(list, false, db::Cancel::fresh()),
                                      std::chrono::minutes(5));
    const qint64 took = clock.elapsed();
    const long peak = tvbench::peakResidentKb();
    int status = 0;
    if (!answer || !answer->has_value()) {
        std::fprintf(stderr, "restbench: posting failed: %s\n", answer ? qPrintable(answer->error()) : "timed out");
        status = 1;
    } else if ((*answer)->size() != count) {
        std::fprintf(stderr, "restbench: %lld results for %d items\n", qlonglong((*answer)->size()), count);
        status = 1;
    }
    std::printf("post_ms=%lld before_kb=%ld peak_kb=%ld\n", took, before, peak);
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
    if (mode == "serve" && argc == 4)
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "post" && (argc == 4 || argc == 5))
        return post(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), argc == 5 && QByteArray(argv[4]) == "invoices");
    std::fprintf(stderr, "usage: restbench serve <port-file> <body-folder>\n"
                         "       restbench post <base-url> <items> [scripts|invoices]\n");
    return 2;
}
