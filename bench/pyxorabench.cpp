// The two halves of the analytics upload benchmark (bench/pyxora.sh):
//
//   pyxorabench serve <port-file> <report-file>
//       the fake analytics service on 127.0.0.1; every upload it receives is
//       checked once answered (off the sender's clock) and reported to
//       <report-file> as "<bytes> <sha256>"; uploads are taken with any
//       bearer, so curl needs no login. Writes its port to <port-file> and
//       runs until its standard input closes;
//   pyxorabench upload <base-url> <file>
//       one agent-side upload: logs in and hands the file to
//       ApiUpload::upload as the integration handler does, to be read from
//       disk as it goes out; prints upload_ms=<time from the hand-over to
//       the answer> and exits 0 when the service took it;
//   pyxorabench idle <base-url>
//       the same process without the upload: logs in and leaves, the
//       baseline of the upload's memory.
#include "bench/BenchSupport.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/TestEnvironment.h"
#include "cloud/pyxora/ApiUpload.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/SharedState.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <cstdio>

namespace {


const QString user = QStringLiteral("bench");
const QString password = QStringLiteral("bench-password");
const QString locationKey = QStringLiteral("BENCH-KEY");

int serve(const QString &portFile, const QString &reportFile)
{
    tvtest::FakePyxoraCloud cloud;
    if (!cloud.listen()) {
        std::fprintf(stderr, "pyxorabench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    cloud.setAccount(user, password, locationKey);
    cloud.setHandler("POST", tvtest::FakePyxoraCloud::uploadPath, [&cloud, reportFile](const tvtest::FakeHttpServer::Request &request) {
        // Checked after the answer has gone out, and the recorded copy
        // dropped: bodies of many rounds would pile up.
        QTimer::singleShot(0, &cloud, [body = request.body, reportFile] {
            QFile report(reportFile);
            if (report.open(QIODevice::Append))
                report.write(QByteArray::number(body.size()) + ' '
                             + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + '\n');
        });
        cloud.clearRequests();
        return tvtest::FakeHttpServer::Reply{200, R"({"message":"Upload received"})"};
    });

    return tvbench::serveUntilInputCloses("pyxorabench", portFile, cloud.port());
}

bool logIn(const QString &base)
{
    PyxoraCloud::baseAddress = base;
    PyxoraCloud::requestTimeout = 600000;
    auto general = std::make_shared<PyxoraCloud::General>(base, PyxoraCloud::requestTimeoutMs(), QStringLiteral("1.1"), 2);
    PyxoraCloud::sharedGeneral = general;
    bool loggedIn = false;
    QObject::connect(general.get(), &PyxoraCloud::General::authorisationCompletedOK, [&loggedIn] { loggedIn = true; });
    PyxoraCloud::PYXC_LoginRequest credentials;
    credentials.setName(user);
    credentials.setPassword(password);
    credentials.setKey(locationKey);
    general->authorise(credentials);
    if (!tvbench::runUntil([&loggedIn] { return loggedIn; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "pyxorabench: no login\n");
        return false;
    }
    return true;
}

int idle(const QString &base)
{
    if (!logIn(base))
        return 1;
    PyxoraCloud::sharedGeneral->retire();
    return 0;
}

int upload(const QString &base, const QString &path)
{
    if (!logIn(base))
        return 1;
    QElapsedTimer clock;
    clock.start();
    int outcome = -1;
    PyxoraCloud::ApiUpload uploader(PyxoraCloud::sharedGeneral);
    QObject::connect(&uploader, &PyxoraCloud::ApiUpload::uploadCompletedOK, [&outcome] { outcome = 0; });
    QObject::connect(&uploader, &PyxoraCloud::ApiUpload::uploadCompletedE,
                     [&outcome](PyxoraCloud::PYXC_HttpRequestWorker *, QNetworkReply::NetworkError, const QString &text) {
                         std::fprintf(stderr, "pyxorabench: upload failed: %s\n", qPrintable(text));
                         outcome = 1;
                     });
    uploader.upload(QDateTime::currentDateTime(), QStringLiteral("fred"), QStringLiteral("script"), true,
                    QStringLiteral("bench-upload-token"), PyxoraCloud::PYXC_HttpFileElement{QString(), path, QString(), QString()});
    if (!tvbench::runUntil([&outcome] { return outcome >= 0; }, std::chrono::minutes(10))) {
        std::fprintf(stderr, "pyxorabench: no answer\n");
        return 1;
    }
    std::printf("upload_ms=%lld\n", clock.elapsed());
    PyxoraCloud::sharedGeneral->retire();
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\ndefault.info=false"));
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "serve" && argc == 4)
        return serve(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "upload" && argc == 4)
        return upload(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "idle" && argc == 3)
        return idle(QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: pyxorabench serve <port-file> <report-file> | upload <base-url> <file> | idle <base-url>\n");
    return 2;
}
