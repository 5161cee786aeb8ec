/*
 * Keeps a feed document and one package in a temporary folder and can answer HTTP requests from
 * them. Both publish methods set m_fileName, write the package and let describe() compose the
 * document, which setDocument() stores. serve() and withholdPackage() work with the current
 * m_fileName, so they come after publishing.
 */
#include "tests/support/FakeUpdateFeed.h"

#include <QCryptographicHash>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvtest {

FakeUpdateFeed::FakeUpdateFeed() = default;

FakeUpdateFeed::~FakeUpdateFeed()
{
    if (!m_withheld)
        return;
    // A reader waiting to open the pipe goes on, and finds it ended.
    const int end = ::open(QFile::encodeName(packagePath()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Without a reader the non-blocking open fails instead of hanging here, and nobody needs
    // releasing.
    if (end >= 0)
        ::close(end);
}

bool FakeUpdateFeed::withholdPackage()
{
    const QByteArray path = QFile::encodeName(packagePath());
    // The file has to go first because mkfifo() fails on an existing path. The document stays as
    // it was, still giving the size and hash of the removed package.
    m_withheld = QFile::remove(packagePath()) && ::mkfifo(path.constData(), 0600) == 0;
    return m_withheld;
}

void FakeUpdateFeed::publish(const QString &version, const QByteArray &content, const QByteArray &size,
                             const QByteArray &sha256)
{
    m_fileName = QStringLiteral("TolvaneIntegration-%1-full.tar.gz").arg(version);
    QFile file(packagePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("Cannot write the package %s", qPrintable(packagePath()));
    // Each value is replaced on its own, so a wrong size can go with the right hash.
    describe(version, size.isEmpty() ? QByteArray::number(content.size()) : size,
             sha256.isEmpty() ? QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() : sha256);
}

void FakeUpdateFeed::publishLarge(const QString &version, qint64 bytes)
{
    m_fileName = QStringLiteral("TolvaneIntegration-%1-full.tar.gz").arg(version);
    QFile file(packagePath());
    if (!file.open(QIODevice::WriteOnly))
        qFatal("Cannot write the package %s", qPrintable(packagePath()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    for (qint64 done = 0; done < bytes;) {
        // The last piece is cut to what remains: 2500000 bytes are written as 1048576, 1048576 and
        // 402848.
        const qint64 length = std::min<qint64>(piece.size(), bytes - done);
        // Each byte depends on its offset in the whole package, not in the piece, so the content
        // is the same for a given size however it is cut. It begins 0, 131, 11 and repeats every
        // 251 bytes.
        for (qint64 i = 0; i < length; ++i)
            piece[i] = char((done + i) * 131 % 251);
        hash.addData(QByteArrayView(piece.constData(), length));
        if (file.write(piece.constData(), length) != length)
            qFatal("Cannot write the package %s", qPrintable(packagePath()));
        done += length;
    }
    describe(version, QByteArray::number(bytes), hash.result().toHex());
}

void FakeUpdateFeed::describe(const QString &version, const QByteArray &size, const QByteArray &sha256)
{
    // The size goes in without quotes, so it must be a JSON value itself for the document to
    // parse.
    setDocument("{\"packageId\": \"" + packageId().toUtf8() + "\", \"version\": \"" + version.toUtf8()
                + "\", \"fileName\": \"" + m_fileName.toUtf8() + "\", \"size\": " + size + ", \"sha256\": \""
                + sha256 + "\"}\n");
}

void FakeUpdateFeed::setDocument(const QByteArray &document)
{
    QFile file(m_dir.filePath(QStringLiteral("releases.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size())
        qFatal("Cannot write the feed document");
}

QByteArray FakeUpdateFeed::document() const
{
    QFile file(m_dir.filePath(QStringLiteral("releases.json")));
    // Before anything is published there is no file, and the result is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FakeUpdateFeed::serve(FakeHttpServer &server) const
{
    // Both handlers keep a pointer to this feed, which must outlive their use by the server.
    server.setHandler("GET", path() + QStringLiteral("/releases.json"), [this](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply{.body = document()};
    });
    // The route is fixed to the file name of this moment; after publishing another version,
    // serve() must be called again to offer it.
    server.setHandler("GET", path() + u'/' + m_fileName, [this](const FakeHttpServer::Request &) {
        QFile file(packagePath());
        if (!file.open(QIODevice::ReadOnly))
            return FakeHttpServer::Reply{.status = 404};
        return FakeHttpServer::Reply{.body = file.readAll(), .contentType = "application/octet-stream"};
    });
}

} // namespace tvtest
