#pragma once

#include "cloud/pyxora/API.h"
#include "cloud/pyxora/PYXC_HttpRequestWorker.h"
#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace PyxoraCloud {

class PYXC_UploadApi;

// The two upload requests of the analytics link: which uploads the service
// wants, and one compressed file sent whole (from memory or streamed from
// the file). Each call queues one job at the
// back of the link's serial queue; the job builds a fresh generated API
// object with the token current when it runs. A request the service rejects
// with HTTP 401 or 403 queues a new log-in (at the head of the queue) and is
// repeated once (at the back), so every call with attempt 1 ends in exactly
// one of its two final signals.
//
// Whoever makes one deletes it (later) after its final signal. Deleting it
// earlier is safe: its jobs and requests still run to completion and keep
// the queue going, they just report to no one. The upload token never
// appears in a log line or an error text. Main thread only.
class ApiUpload : public QObject, public API
{
    Q_OBJECT
public:
    explicit ApiUpload(std::shared_ptr<General> general);
    ~ApiUpload() override;

    void postGetLatestUpload(int attempt = 1);
    // The body is the whole file. A local datetime goes out in UTC.
    void upload(QDateTime datetime, const QString &dispensing, const QString &data_type, const bool &initial_upload,
                const QString &token, const QByteArray &body, int attempt = 1);
    // The same with the body read from the element's local file while it
    // goes out, so that memory stays flat however large the file; every
    // attempt, the repeat after a re-login too, opens the file afresh. A
    // file that cannot be read when its attempt runs ends the upload with
    // uploadCompletedE, a null worker and ContentNotFoundError; nothing is
    // sent then.
    void upload(QDateTime datetime, const QString &dispensing, const QString &data_type, const bool &initial_upload,
                const QString &token, const PyxoraCloud::PYXC_HttpFileElement &file, int attempt = 1);

Q_SIGNALS:
    void postGetLatestUploadSignalOK(QList<PyxoraCloud::PYXC_LastEtlQueue_inner> summary);
    void postGetLatestUploadSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                        QNetworkReply::NetworkError error_type, QString error_str);
    void uploadCompletedOK(PyxoraCloud::PYXC_HttpRequestWorker *worker);
    void uploadCompletedE(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                          QString error_str);

private:
    // What an upload sends: the bytes, or the file named when not empty.
    struct Body {
        QByteArray bytes;
        QString file;
    };
    void send(QDateTime datetime, const QString &dispensing, const QString &data_type, bool initial,
              const QString &token, const Body &body, int attempt);

    using Retry = std::function<void()>;
    using Fail = std::function<void(PYXC_HttpRequestWorker *, QNetworkReply::NetworkError, const QString &)>;

    // Queues the job that runs one request: connect builds the success and
    // failure handlers on the fresh API object, start sends the request.
    void queue(const char *tag, std::function<void(PYXC_UploadApi *api)> connectAndStart);
    // The failure rule of both requests: a log line, then one re-login and
    // repeat after a 401 or 403 on the first attempt, else the error signal.
    void failed(const char *tag, int attempt, PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                const QString &error_str, const Retry &retry, const Fail &fail);
};

} // namespace PyxoraCloud
