#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace tvtest {

// An update feed in a folder of its own: "releases.json" describing one
// package and the package next to it. The description can be made to lie
// (another size or SHA-256) to show what a client does with a package that
// does not match. serve() puts the same files behind a fake server.
class FakeUpdateFeed
{
public:
    FakeUpdateFeed();
    ~FakeUpdateFeed();
    FakeUpdateFeed(const FakeUpdateFeed &) = delete;
    FakeUpdateFeed &operator=(const FakeUpdateFeed &) = delete;

    // Publishes `content` as version `version`; the description tells the
    // package's real size and SHA-256 unless `size` or `sha256` are given.
    void publish(const QString &version, const QByteArray &content, const QByteArray &size = {},
                 const QByteArray &sha256 = {});
    // Publishes a package of `bytes` bytes, written in pieces so that even a
    // very large one never sits in memory.
    void publishLarge(const QString &version, qint64 bytes);
    void setDocument(const QByteArray &document); // releases.json as it is
    // Once published, the package never comes: it is a pipe that nothing
    // writes to, and a client that reads it from the folder waits there
    // until the feed goes (then it reads an empty package).
    bool withholdPackage();

    QString folder() const { return m_dir.path(); }
    QString packageId() const { return QStringLiteral("TolvaneIntegration"); }
    QString fileName() const { return m_fileName; }
    QString packagePath() const { return m_dir.filePath(m_fileName); }
    QByteArray document() const;

    // Answers GET "/feed/releases.json" and "/feed/<fileName>" from the folder
    // as it is at the time of the request; the feed address is then
    // server.baseUrl() + "/feed".
    void serve(FakeHttpServer &server) const;
    static QString path() { return QStringLiteral("/feed"); }

private:
    void describe(const QString &version, const QByteArray &size, const QByteArray &sha256);

    QTemporaryDir m_dir;
    QString m_fileName;
    bool m_withheld = false;
};

} // namespace tvtest
