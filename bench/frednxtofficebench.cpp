// The two halves of the Fred NXT Office poll benchmark (bench/frednxtoffice.sh):
//
//   frednxtofficebench serve <port-file> <barcodes> <latency-ms>
//       the Fred cloud on 127.0.0.1, every answer held back by the latency:
//       an Orders answer of one invoice whose lines carry <barcodes> distinct
//       barcodes ("9300000000001" upwards), a drug for each and the
//       supplier. Writes its port to <port-file>, reports the number of
//       requests it answered to standard output whenever a line arrives on
//       standard input, and runs until standard input closes;
//   frednxtofficebench poll <port> <barcodes>
//       one agent process: an invoice poll with an empty cache, then the
//       same poll again; prints cold_ms=<first poll> warm_ms=<second poll>
//       and exits 0 when both polls made the one invoice with every line.
#include "partners/frednxtoffice/FredNxtOfficeApi.h"
#include "bench/BenchSupport.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

QString barcode(int i)
{
    return QStringLiteral("93%1").arg(i, 11, 10, QLatin1Char('0'));
}

int serve(const QString &portFile, int barcodes, int latency)
{
    tvtest::FakeFredCloud cloud;
    if (!cloud.listen()) {
        std::fprintf(stderr, "frednxtofficebench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    cloud.setLatency(std::chrono::milliseconds(latency));
    QJsonArray orders;
    QJsonObject drugs;
    for (int i = 1; i <= barcodes; ++i) {
        orders.append(QJsonObject{{"InvoiceNoCode", "BENCH-1"},
                                  {"OrderNoCode", "1"},
                                  {"Barcode", barcode(i)},
                                  {"InvoiceQty", 2},
                                  {"PackSize", 10},
                                  {"InvoiceDate", "2026-03-04T10:00:00"},
                                  {"SupplierId", "SUP-1"}});
        drugs.insert(barcode(i), QJsonObject{{"Description", QStringLiteral("Drug %1").arg(i)},
                                             {"Drug", QJsonObject{{"TPPSnomed", QString::number(i)},
                                                                  {"FredDrugCode", QStringLiteral("D%1").arg(i)},
                                                                  {"DrugSchedule", "4"}}}});
    }
    cloud.setStanding("GET", tvtest::FakeFredCloud::ordersPath,
                      tvtest::FakeHttpServer::Reply{.body = QJsonDocument(orders).toJson(QJsonDocument::Compact)});
    cloud.setDrugs(drugs);
    cloud.setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Bench Supplier"}}}}});

    qint64 answered = 0;
    return tvbench::serveUntilInputCloses("frednxtofficebench", portFile, cloud.port(), [&] {
        answered += cloud.requests().size();
        cloud.clearRequests();
        std::printf("%lld\n", static_cast<long long>(answered));
        std::fflush(stdout);
    });
}

// The poll's outcome once finished, bounded by the time limit.
std::optional<int> pollOnce(FredNxtOfficeApi &office, qint64 *elapsed)
{
    std::optional<int> lines;
    bool done = false;
    QElapsedTimer timer;
    timer.start();
    auto run = [&]() -> QCoro::Task<> {
        auto result = co_await office.getInvoices(
            tip::GetInvoicesArguments{QDateTime(QDate(2026, 3, 3), QTime(0, 0)), QDateTime(QDate(2026, 3, 5), QTime(0, 0))});
        *elapsed = timer.elapsed();
        if (auto *complete = std::get_if<tip::InvoicesCompleteResult>(&result)) {
            if (complete->invoices.size() == 1)
                lines = int(complete->invoices.first()->lines().size());
            qDeleteAll(complete->invoices);
        }
        done = true;
        QCoreApplication::quit();
    };
    auto task = run();
    if (!done) {
        QTimer::singleShot(std::chrono::minutes(2), qApp, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    return done ? lines : std::nullopt;
}

int poll(int port, int barcodes)
{
    FredNxtOfficeApi office;
    office.setEndpoint(QStringLiteral("http"), QStringLiteral("127.0.0.1"), port);
    office.start(QStringLiteral("bench-pharmacy-key"));
    qint64 cold = 0;
    qint64 warm = 0;
    const auto first = pollOnce(office, &cold);
    const auto second = pollOnce(office, &warm);
    if (first != barcodes || second != barcodes) {
        std::fprintf(stderr, "frednxtofficebench: a poll did not make the invoice with %d lines\n", barcodes);
        return 1;
    }
    std::printf("cold_ms=%lld warm_ms=%lld\n", static_cast<long long>(cold), static_cast<long long>(warm));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Private settings: the poll stores its key like the program does.
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("serve"))
        return serve(args[2], args[3].toInt(), args[4].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("poll"))
        return poll(args[2].toInt(), args[3].toInt());
    std::fprintf(stderr, "usage: frednxtofficebench serve <port-file> <barcodes> <latency-ms>\n"
                         "       frednxtofficebench poll <port> <barcodes>\n");
    return 2;
}
