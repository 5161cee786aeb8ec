// The two halves of the Z Software extraction benchmark (bench/z.sh):
//
//   zbench serve <port-file> <page-bytes>
//       the Z Office server on 127.0.0.1; every order query is answered
//       with the same page, a JSON array of about <page-bytes> bytes, with
//       or without a token, so curl needs no login. Writes its port to
//       <port-file> and runs until its standard input closes;
//   zbench extract <base-url> <pages>
//       one agent-side extraction: logs in, then reads <pages> weekly order
//       pages into the orders buffer file as the analytics upload does;
//       prints extract_ms=<time of the extraction> and bytes=<file size>,
//       and exits 0 when the file was handed on.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "bench/BenchSupport.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const QString accessKey = QStringLiteral("BENCH-KEY");


QByteArray page(qsizetype bytes)
{
    QByteArray body("[");
    for (int row = 0; body.size() < bytes; ++row) {
        if (row > 0)
            body += ',';
        body += QByteArrayLiteral("{\"id\":\"") + QByteArray::number(row)
              + QByteArrayLiteral("\",\"stockName\":\"PARACETAMOL 500MG TABLETS 100\",\"qty\":12,\"cost\":3.45,"
                                  "\"transmittedDate\":\"2024-05-01T09:00:00\"}");
    }
    body += ']';
    return body;
}

int serve(const QString &portFile, qsizetype pageBytes)
{
    tvtest::FakeZOffice server;
    if (!server.listen()) {
        std::fprintf(stderr, "zbench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    server.setAccount(accessKey, ZApiSettings::partnerKey(*tv::settings::open()));
    server.setApiDescription(QStringLiteral("Build 1.0.201"));
    const QByteArray body = page(pageBytes);
    server.setHandler("GET", tvtest::FakeZOffice::ordersPath, [&server, body](const tvtest::FakeHttpServer::Request &) {
        server.clearRequests();
        return tvtest::FakeHttpServer::Reply{200, body};
    });

    return tvbench::serveUntilInputCloses("zbench", portFile, server.port());
}

int extract(const QString &base, int pages)
{
    auto settings = tv::settings::open();
    settings->setValue(ZApiSettings::urlStringKey, base);
    settings->setValue(ZApiSettings::accessKeyKey, encryptString(accessKey));
    settings->setValue(ZApiSettings::encipheredKey, true);
    settings->setValue(ZApiSettings::enabledKey, true);
    settings->sync();
    ZApi z;
    z.loadSettings();
    if (!tvbench::runUntil([&z] { return z.isActive(); }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "zbench: no login\n");
        return 1;
    }

    QString handedOn;
    QObject::connect(&z, &IntegrationApi::writeToFileComplete, [&handedOn](const QString &fileName) { handedOn = fileName; });
    const QDateTime from(QDate(2024, 1, 1), QTime(0, 0));
    QNetworkAccessManager manager;
    QElapsedTimer clock;
    clock.start();
    z.extractOrdersDataCo(from, from.addDays(7 * pages), false, &manager, QStringLiteral("bench-upload-token"));
    const qint64 elapsed = clock.elapsed();
    if (handedOn.isEmpty()) {
        std::fprintf(stderr, "zbench: the orders file was not handed on\n");
        return 1;
    }
    std::printf("extract_ms=%lld bytes=%lld\n", elapsed, QFile(handedOn).size());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "serve" && argc == 4)
        return serve(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    if (mode == "extract" && argc == 4)
        return extract(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    std::fprintf(stderr, "usage: zbench serve <port-file> <page-bytes> | extract <base-url> <pages>\n");
    return 2;
}
