#pragma once

#include "cloud/pyxora/PYXC_HttpRequestWorker.h"
#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"
#include "cloud/runtime/ApiConfiguration.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace PyxoraCloud {

// The analytics service's upload side: which uploads it wants
// ("/api/get-latest-upload") and one compressed file streamed to it
// ("/api/upload-stream", its five values in the query, the bytes as
// "application/octet-stream"). The conventions are those of
// PYXC_AuthenticationApi: one worker per request, two signals on success,
// four on failure, allPendingRequestsCompleted after the last worker, and
// the API key "authorization" copied into the default headers.
class PYXC_UploadApi : public QObject, public restruntime::ApiConfiguration
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PYXC_UploadApi(int timeOut = 0);
    ~PYXC_UploadApi() override;

    void initializeServerConfigs();

    virtual void postGetLatestUpload();
    // The body is the whole content of the element's local file, read from
    // the file while the request goes out; a file that cannot be read is
    // sent as an empty body.
    virtual void upload(const QDateTime &datetime, const QString &dispensing, const QString &data_type,
                        const bool &initial_upload, const QString &token, const PyxoraCloud::PYXC_HttpFileElement &body);
    // The body bytes unchanged.
    void upload(const QDateTime &datetime, const QString &dispensing, const QString &data_type,
                const bool &initial_upload, const QString &token, const QByteArray &body);

    // The pieces of a query parameter in a given style.
    QString getParamStylePrefix(const QString &style);
    QString getParamStyleSuffix(const QString &style);
    QString getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode);

Q_SIGNALS:
    void postGetLatestUploadSignal(QList<PyxoraCloud::PYXC_LastEtlQueue_inner> summary);
    void uploadSignal();

    void postGetLatestUploadSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                       QList<PyxoraCloud::PYXC_LastEtlQueue_inner> summary);
    void uploadSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker);

    void postGetLatestUploadSignalE(QList<PyxoraCloud::PYXC_LastEtlQueue_inner> summary,
                                    QNetworkReply::NetworkError error_type, QString error_str);
    void postGetLatestUploadSignalError(QList<PyxoraCloud::PYXC_LastEtlQueue_inner> summary,
                                        QNetworkReply::NetworkError error_type, QString error_str);
    void uploadSignalE(QNetworkReply::NetworkError error_type, QString error_str);
    void uploadSignalError(QNetworkReply::NetworkError error_type, QString error_str);

    void postGetLatestUploadSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                        QNetworkReply::NetworkError error_type, QString error_str);
    void postGetLatestUploadSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                            QNetworkReply::NetworkError error_type, QString error_str);
    void uploadSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                           QString error_str);
    void uploadSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                               QString error_str);

    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();

private:
    using Callback = void (PYXC_UploadApi::*)(restruntime::HttpRequestWorker *);

    // Starts one request with the default headers on top of the input's.
    void post(PYXC_HttpRequestInput &input, Callback callback);
    // The upload's address with its five query values, and its type.
    PYXC_HttpRequestInput uploadInput(const QDateTime &datetime, const QString &dispensing, const QString &data_type,
                                      bool initial_upload, const QString &token);
    void postGetLatestUploadCallback(restruntime::HttpRequestWorker *worker);
    void uploadCallback(restruntime::HttpRequestWorker *worker);
};

} // namespace PyxoraCloud
