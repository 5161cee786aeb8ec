#include "cloud/pyxora/ApiUpload.h"

#include "cloud/pyxora/ApiFactory.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/RequestLog.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>

namespace PyxoraCloud {

namespace {
const char latestUploadTag[] = "PyxoraCloud::ApiUpload::postGetLatestUpload";
const char uploadTag[] = "PyxoraCloud::ApiUpload::upload";
} // namespace

ApiUpload::ApiUpload(std::shared_ptr<General> general)
    : QObject(nullptr)
    , API(std::move(general))
{
}

ApiUpload::~ApiUpload() = default;

void ApiUpload::queue(const char *tag, std::function<void(PYXC_UploadApi *api)> connectAndStart)
{
    qDebug() << tag;
    enqueue([self = QPointer<ApiUpload>(this), tag, connectAndStart = std::move(connectAndStart)] {
        if (!self) {
            // Its maker has let it go: nobody waits for the request.
            Dispatcher::instance()->requestCompleted();
            return;
        }
        PYXC_UploadApi *api = makeUploadApi();
        // Bound to the API object, not to this wrapper: the queue goes on
        // even when the wrapper is gone before its request ends.
        connect(api, &PYXC_UploadApi::allPendingRequestsCompleted, api, [tag, api] {
            qDebug() << tag << "-> Completed";
            Dispatcher::instance()->requestCompleted();
            api->deleteLater();
        });
        connectAndStart(api);
    });
}

void ApiUpload::failed(const char *tag, int attempt, PYXC_HttpRequestWorker *worker,
                       QNetworkReply::NetworkError error_type, const QString &error_str, const Retry &retry,
                       const Fail &fail)
{
    logRequestError(tag, worker, error_type, error_str);
    const int status = worker->getHttpResponseCode();
    if (!general || attempt >= general->getMaxRetries() || (status != 401 && status != 403)) {
        fail(worker, error_type, error_str);
        return;
    }
    // The stored credentials; the log-in runs first, at the head of the queue.
    authorise(PYXC_LoginRequest());
    retry();
}

void ApiUpload::postGetLatestUpload(int attempt)
{
    queue(latestUploadTag, [this, attempt](PYXC_UploadApi *api) {
        connect(api, &PYXC_UploadApi::postGetLatestUploadSignal, this,
                [this](const QList<PYXC_LastEtlQueue_inner> &summary) {
                    qDebug() << latestUploadTag << "-> OK";
                    Q_EMIT postGetLatestUploadSignalOK(summary);
                });
        connect(api, &PYXC_UploadApi::postGetLatestUploadSignalEFull, this,
                [this, attempt](PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                const QString &error_str) {
                    failed(
                        latestUploadTag, attempt, worker, error_type, error_str,
                        [this, attempt] { postGetLatestUpload(attempt + 1); },
                        [this](PYXC_HttpRequestWorker *w, QNetworkReply::NetworkError t, const QString &s) {
                            Q_EMIT postGetLatestUploadSignalEFull(w, t, s);
                        });
                });
        api->postGetLatestUpload();
    });
}

void ApiUpload::upload(QDateTime datetime, const QString &dispensing, const QString &data_type,
                       const bool &initial_upload, const QString &token, const QByteArray &body, int attempt)
{
    // The body's bytes are shared, not copied, by the job and its repeat.
    send(datetime, dispensing, data_type, initial_upload, token, Body{body, QString()}, attempt);
}

void ApiUpload::upload(QDateTime datetime, const QString &dispensing, const QString &data_type,
                       const bool &initial_upload, const QString &token, const PYXC_HttpFileElement &file, int attempt)
{
    send(datetime, dispensing, data_type, initial_upload, token, Body{QByteArray(), file.local_filename}, attempt);
}

void ApiUpload::send(QDateTime datetime, const QString &dispensing, const QString &data_type, bool initial,
                     const QString &token, const Body &body, int attempt)
{
    // The arguments as given, for the repeat.
    queue(uploadTag, [this, datetime, dispensing, data_type, initial, token, body, attempt](PYXC_UploadApi *api) {
        connect(api, &PYXC_UploadApi::uploadSignalFull, this, [this](PYXC_HttpRequestWorker *worker) {
            qDebug() << uploadTag << "-> OK";
            Q_EMIT uploadCompletedOK(worker);
        });
        connect(api, &PYXC_UploadApi::uploadSignalEFull, this,
                [this, datetime, dispensing, data_type, initial, token, body,
                 attempt](PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type, const QString &error_str) {
                    // Qt's error text names the request's URL, token and all.
                    failed(
                        uploadTag, attempt, worker, error_type, withoutSecret(error_str, token),
                        [this, datetime, dispensing, data_type, initial, token, body, attempt] {
                            send(datetime, dispensing, data_type, initial, token, body, attempt + 1);
                        },
                        [this](PYXC_HttpRequestWorker *w, QNetworkReply::NetworkError t, const QString &s) {
                            Q_EMIT uploadCompletedE(w, t, s);
                        });
                });
        const QDateTime sent = datetime.timeSpec() == Qt::LocalTime ? datetime.toUTC() : datetime;
        if (body.file.isEmpty()) {
            api->upload(sent, dispensing, data_type, initial, token, body.bytes);
            return;
        }
        // Each attempt opens the file again. One that has gone in between
        // must not go out as an empty upload the service would take for
        // the file: it ends the upload as failed, sending nothing.
        const QFileInfo info(body.file);
        if (!info.isFile() || !info.isReadable()) {
            const QString text = QStringLiteral("Unable to open file for uploading: ") + body.file;
            qDebug().noquote() << uploadTag << "-> Error" << text;
            Q_EMIT uploadCompletedE(nullptr, QNetworkReply::ContentNotFoundError, text);
            Dispatcher::instance()->requestCompleted();
            api->deleteLater();
            return;
        }
        api->upload(sent, dispensing, data_type, initial, token, PYXC_HttpFileElement{QString(), body.file, QString(), QString()});
    });
}

} // namespace PyxoraCloud
