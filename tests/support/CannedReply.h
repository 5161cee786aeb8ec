#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <utility>

namespace tvtest {

// What a server answers: a status, header lines and a body.
struct CannedAnswer {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A whole reply as a server writes it: a status line ("HTTP/1.1 200 OK"),
    // header lines ("Name: value"), an empty line and the body; lines end in
    // CRLF or LF. Read leniently, for fuzz targets whose input is the
    // server's reply: text that does not start with a status line is a 200
    // reply with that text as its body, a status outside 100 to 599 is 200,
    // and a header block without its empty line has no body.
    static CannedAnswer fromHttp(const QByteArray &reply);
};

// A finished reply with a canned answer, announced from the event loop as a
// real reply would be: metadata, data, then finished. A status of 400 and
// above carries the network error that Qt gives it.
class CannedReply : public QNetworkReply
{
public:
    CannedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                const CannedAnswer &answer, QObject *parent);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void abort() override {}

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    QByteArray m_body;
    qsizetype m_offset = 0;
};

} // namespace tvtest
