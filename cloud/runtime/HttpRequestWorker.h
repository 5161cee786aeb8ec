#pragma once

#include "cloud/runtime/HttpFileElement.h"
#include "cloud/runtime/HttpRequestInput.h"
#include "network/exchange/BoundedReply.h"

#include <QByteArray>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <chrono>

class QNetworkAccessManager;
class QTimer;

namespace restruntime {

// Carries one request of a generated REST client: turns an input into a Qt
// network request, sends it, reads the reply, watches a time-out and reports
// the end of the exchange exactly once through on_execution_finished. The
// API callback reads response, error_type and error_str and releases the
// worker; it never deletes itself.
//
// The clients differ in one point, the time-out policy:
//  - RestartOnProgress (integration client): the limit bounds every pause -
//    until the request is out, between pieces of the upload, and between
//    pieces of the reply - but not the whole exchange, so a long reply that
//    keeps coming is never cut off;
//  - WholeExchange (analytics client): the limit bounds the whole exchange
//    from execute on.
//
// Beside that time-out every exchange has an overall deadline (five minutes
// unless set; under WholeExchange the time-out is the deadline when it is
// set), which ends it as the time-out does, so a reply trickled a byte at a
// time cannot hold a request for longer; and a cap on the reply (64 MB
// unless set; inflated bodies and attachments included): a larger reply
// ends the exchange with UnknownContentError and a text naming the cap.
class HttpRequestWorker : public QObject
{
    Q_OBJECT
public:
    enum class TimeoutPolicy { RestartOnProgress, WholeExchange };

    explicit HttpRequestWorker(TimeoutPolicy policy, QObject *parent = nullptr,
                               QNetworkAccessManager *manager = nullptr);
    ~HttpRequestWorker() override;

    // 0 means no time limit. The limit is kept to the millisecond: it never
    // strikes before its time, as a coarse timer may.
    void setTimeOut(int milliseconds);
    // The overall deadline; 0 means none besides the time-out.
    void setDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
    // The most reply bytes taken in; 0 means no cap.
    void setMaxResponseSize(qint64 bytes) { m_maxResponseSize = bytes; }
    void setResponseCompressionEnabled(bool enable);
    void setRequestCompressionEnabled(bool enable);

    // Builds and sends the request; writes the chosen layout, the URL with its
    // query and the request file names back into the input.
    void execute(HttpRequestInput *input);

    // -1 when no HTTP reply arrived.
    int getHttpResponseCode() const { return httpResponseCode; }
    QMap<QString, QString> getResponseHeaders() const { return headers; }
    // The attachment a reply carried, under the name the server gave it (or
    // a generated one). Its body is `response`, read like any other reply's;
    // asked for here, it is also written to a file of its own in the
    // program's private folder, under a name made there, never the server's
    // (see HttpFileElement::saveToPrivateFile).
    QMap<QString, HttpFileElement> getAttachments();
    TimeoutPolicy timeoutPolicy() const { return m_policy; }

    // One attribute of a multipart Content-Disposition line; names that are
    // not plain printable ASCII get the extended utf-8'' form as well.
    static QString http_attribute_encode(const QString &attribute_name, const QString &input);
    // type 1: gzip framing, type 0: zlib framing. Empty input, empty output.
    static QByteArray compress(const QByteArray &input, int level, int type);
    // zlib or gzip framing, found out by the data; empty when it cannot be inflated.
    static QByteArray decompress(const QByteArray &data);
    // The same, stopping (empty, tooLarge set) once the inflated bytes pass
    // maxSize; 0 means no cap.
    static QByteArray decompress(const QByteArray &data, qint64 maxSize, bool *tooLarge);

    QByteArray response;
    QNetworkReply::NetworkError error_type = QNetworkReply::NoError;
    QString error_str;

Q_SIGNALS:
    void on_execution_finished(restruntime::HttpRequestWorker *worker);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    void onFinished(QNetworkReply *reply);
    void onTimeout(QNetworkReply *reply);
    void onBreach(QNetworkReply *reply, exchange::BoundedReply::Breach breach);
    // Ends the exchange early with the given outcome: the reply no longer
    // reaches this worker, and the end is reported once.
    void endEarly(QNetworkReply *reply, QNetworkReply::NetworkError error, const QString &text);
    void readMetaData(QNetworkReply *reply);
    void stopTimer();
    void readResponse(QNetworkReply *reply);
    void readBody(QNetworkReply *reply, const QString &encoding);

    QNetworkAccessManager *manager = nullptr;
    QMap<QString, QString> headers;
    QMap<QString, HttpFileElement> files; // written to disk only once asked for
    QTimer *timeoutTimer = nullptr;
    bool isResponseCompressionEnabled = false;
    bool isRequestCompressionEnabled = false;
    int httpResponseCode = -1;
    QRandomGenerator randomGenerator;
    TimeoutPolicy m_policy;
    std::chrono::milliseconds m_deadline = exchange::defaultDeadline;
    qint64 m_maxResponseSize = exchange::registerReplyCap;
};

} // namespace restruntime
