#pragma once

#include "frednxt/api/FredDispensePlusHttpFileElement.h"
#include "frednxt/api/FredDispensePlusHttpRequestInput.h"
#include "network/exchange/BoundedReply.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace FredDispensePlus {

// Carries out one HTTP exchange: builds the request from an input, sends it,
// and collects status, headers and body (inflated when it came compressed).
// An attachment's body is kept in memory like any other: nothing is ever
// written to disk, least of all under a name the server chose. It emits
// on_execution_finished exactly once per execute, when the reply has
// finished or the time-out has struck, whichever comes first; the creator
// deletes it after that.
//
// The time-out covers the whole exchange: it is not restarted while data
// arrives, and it never strikes before its time (a precise timer); without
// one, the exchange has the overall deadline of five minutes all the same.
// The reply is capped (64 MB unless set, inflated bodies included): a larger
// one ends the exchange with UnknownContentError and a text naming the cap.
// A worker, its reply and its timer live in the thread that created it, and
// that thread must run an event loop until the signal.
//
// Every request is written to the debug log, with the values of credential
// headers hidden.
class FredDispensePlusHttpRequestWorker : public QObject
{
    Q_OBJECT
public:
    QByteArray response;
    QNetworkReply::NetworkError error_type = QNetworkReply::NoError;
    QString error_str;

    explicit FredDispensePlusHttpRequestWorker(QObject *parent = nullptr, QNetworkAccessManager *manager = nullptr);
    ~FredDispensePlusHttpRequestWorker() override;

    // Milliseconds for the whole exchange; 0 leaves the overall deadline.
    void setTimeOut(int timeOut);
    // The most reply bytes taken in; 0 means no cap.
    void setMaxResponseSize(qint64 bytes) { maxResponseSize = bytes; }
    void setResponseCompressionEnabled(bool enable);
    void setRequestCompressionEnabled(bool enable);

    // Sends the request. May change the input: its layout, its URL (the
    // query of an address layout) and the request names of its files.
    void execute(FredDispensePlusHttpRequestInput *input);

    int getHttpResponseCode() const;
    QMap<QString, QString> getResponseHeaders() const;

    // One attribute of a multipart Content-Disposition header (RFC 5987):
    // name="value", plus name*=utf-8''... when the value is not plain ASCII.
    QString http_attribute_encode(const QString &attribute_name, const QString &input);

    // Deflate with gzip (type 1) or zlib (type 0) framing at the given level.
    static QByteArray compress(const QByteArray &input, int level, int compressType);
    // Inflate gzip or zlib data; empty when it cannot be inflated.
    static QByteArray decompress(const QByteArray &input);

Q_SIGNALS:
    void on_execution_finished(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker);

private:
    void on_reply_finished(QNetworkReply *reply);
    void on_reply_timeout(QNetworkReply *reply);
    void on_reply_too_large(QNetworkReply *reply);
    void end_early(QNetworkReply *reply, QNetworkReply::NetworkError error, const QString &text);
    void process_response(QNetworkReply *reply);
    void readBody(const QByteArray &body, const std::optional<QString> &contentEncoding);
    void logRequest(const QNetworkRequest &request, const QByteArray &content);

    QNetworkAccessManager *manager = nullptr;
    QMap<QString, QString> headers;
    QMap<QString, QByteArray *> multiPartFields;
    QTimer timeOutTimer;
    bool isResponseCompressionEnabled = false;
    bool isRequestCompressionEnabled = false;
    int httpResponseCode = -1;
    qint64 maxResponseSize = exchange::registerReplyCap;
    QRandomGenerator randomGenerator;
};

} // namespace FredDispensePlus
