// updatebench serve <megabytes> <folder>
//     An update feed with a package of that size behind an HTTPS server on
//     127.0.0.1, certified by a throwaway CA. The server streams the package
//     from disk as the client takes it, so that its own pace never decides
//     the figures. Writes into <folder>: "ca.pem"
//     (the CA), "feed" (the feed address), "package" (the package's address)
//     and "sha256" (its hash), the feed address last; runs until its standard
//     input closes.
// updatebench download <feed> <ca.pem>
//     One check and download of the feed's update through the update layer,
//     verified by size and SHA-256 into the cache; prints download_ms=<ms>.
#include "bench/BenchSupport.h"
#include "tests/support/FakeUpdateFeed.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/TestEnvironment.h"
#include "toolbox/vpkc/vpkc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>

#include <cstdio>

namespace {

using namespace Qt::StringLiterals;

// Writes beside the target and renames at the end, so a reader waiting for the path finds it only
// with its full content. The file is closed before the rename, and a failed step skips the rest.
// QFile::rename() does not replace an existing file, so the target must not exist yet.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path + QStringLiteral(".tmp"));
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush()
           && (file.close(), QFile::rename(path + QStringLiteral(".tmp"), path));
}

// Answers one GET per connection: the feed document, the package, or 404.
void answer(QSslSocket *socket, const tvtest::FakeUpdateFeed &feed)
{
    // Collects the request head across readyRead signals; freed when the socket disconnects.
    auto *request = new QByteArray;
    QObject::connect(socket, &QSslSocket::disconnected, socket, [socket, request] {
        delete request;
        socket->deleteLater();
    });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, request, &feed] {
        // A head that already ends in the blank line has been answered, so later data is ignored.
        if (request->endsWith("\r\n\r\n"))
            return;
        request->append(socket->readAll());
        if (!request->contains("\r\n\r\n"))
            return;
        // "GET /a/b HTTP/1.1" gives "/a/b"; a line without a second word gives an empty path, and
        // so a 404.
        const QString path = QString::fromLatin1(request->split(' ').value(1));
        const QString prefix = tvtest::FakeUpdateFeed::path() + u'/';
        // The socket is the parent, so the file goes with it on every path, the 404 included.
        auto *file = new QFile(feed.folder() + u'/' + path.mid(prefix.size()), socket);
        if (!path.startsWith(prefix) || path.mid(prefix.size()).contains(u'/') || !file->open(QIODevice::ReadOnly)) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                      + QByteArray::number(file->size()) + "\r\nConnection: close\r\n\r\n");
        // Tops up what is waiting to be sent, plain and encrypted, to about 1 MiB in pieces of 256
        // KiB, so memory stays bounded whatever the package size. The last piece may take it to
        // just under 1.25 MiB.
        const auto more = [socket, file] {
            while (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 1024 * 1024 && !file->atEnd())
                socket->write(file->read(256 * 1024));
            // disconnectFromHost() still sends what is pending before it closes.
            if (file->atEnd() && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, file, more);
        // The first call has to be made by hand: encryptedBytesWritten comes only after something
        // was sent.
        more();
    });
}

int serve(qint64 megabytes, const QString &folder)
{
    tvtest::TestCertificateAuthority ca;
    if (!ca.create()) {
        std::fprintf(stderr, "updatebench: %s\n", qPrintable(ca.error()));
        return 1;
    }
    QSslServer server;
    server.setSslConfiguration(ca.serverConfiguration());
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "updatebench: cannot listen on 127.0.0.1\n");
        return 1;
    }
    tvtest::FakeUpdateFeed feed;
    // The version must be above the one download() sets as current, 1.13.20, for an update to be
    // found. The size is 64-bit: 300 megabytes become 314572800 bytes.
    feed.publishLarge(QStringLiteral("1.14.0"), megabytes * 1024 * 1024);
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (auto *socket = qobject_cast<QSslSocket *>(server.nextPendingConnection()))
            answer(socket, feed);
    });
    // The system picks the port, so the address can be built only after listen().
    const QString address = u"https://127.0.0.1:%1"_s.arg(server.serverPort()) + tvtest::FakeUpdateFeed::path();
    const QByteArray document = feed.document();
    // The searched text is 11 characters long, so this is the first of the 64 hex digits of the
    // hash. It relies on the document having exactly this spacing.
    const qsizetype at = document.indexOf("\"sha256\": \"") + 11;
    const QDir out(folder);
    // The chain stops at the first failure, so once "feed" exists the other three files are
    // complete.
    if (!writeFile(out.filePath(QStringLiteral("ca.pem")), ca.caCertificate().toPem())
        || !writeFile(out.filePath(QStringLiteral("package")), (address + u'/' + feed.fileName()).toUtf8())
        || !writeFile(out.filePath(QStringLiteral("sha256")), document.mid(at, 64))
        || !writeFile(out.filePath(QStringLiteral("feed")), address.toUtf8())) {
        std::fprintf(stderr, "updatebench: cannot write into %s\n", qPrintable(folder));
        return 1;
    }
    return tvbench::runUntilInputCloses();
}

int download(const QString &feed, const QString &caFile)
{
    // The CA is added to the process-wide default, which must happen before the update layer opens
    // its first connection.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.addCaCertificates(caFile);
    QSslConfiguration::setDefaultConfiguration(trusting);
    vpkc::setCurrentVersion("1.13.20");

    QElapsedTimer clock;
    clock.start();
    vpkc_update_manager_t *manager = nullptr;
    vpkc_update_info_t update{};
    // Only a check that returns 0 leads on to the download. The temporary holding the feed address
    // lives until the whole expression ends, so its pointer stays valid through all three calls.
    const bool done = vpkc_new_update_manager(feed.toUtf8().constData(), nullptr, nullptr, &manager)
                      && vpkc_check_for_updates(manager, &update) == 0
                      && vpkc_download_updates(manager, &update, nullptr, nullptr);
    const qint64 took = clock.elapsed();
    if (!done) {
        // The first call, with no buffer, asks for the length; the second fills a buffer of that
        // size.
        QByteArray error(qsizetype(vpkc_get_last_error(nullptr, 0)), '\0');
        vpkc_get_last_error(error.data(), size_t(error.size()));
        std::fprintf(stderr, "updatebench: %s\n", error.constData());
    }
    vpkc_free_update_info(&update);
    vpkc_free_update_manager(manager);
    // Printed after a failure as well, so the figure counts only when the exit code is 0.
    std::printf("download_ms=%lld\n", took);
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    // An unreadable size becomes 0 here and is not rejected.
    if (mode == "serve" && argc == 4)
        return serve(QByteArray(argv[2]).toLongLong(), QString::fromLocal8Bit(argv[3]));
    if (mode == "download" && argc == 4)
        return download(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: updatebench serve <megabytes> <folder>\n"
                         "       updatebench download <feed> <ca.pem>\n");
    return 2;
}
