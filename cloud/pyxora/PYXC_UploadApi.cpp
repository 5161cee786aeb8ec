/*
 * Asks the service which uploads it wants and sends it the data. The two upload overloads share
 * uploadInput, which describes the data in the query, and differ in whether the body comes from a
 * file or from memory. These requests and postGetLatestUpload go through post, which adds the
 * default headers and starts a worker; its finish runs the matching callback, which emits the
 * signals. The authorization key is read while a request is being built, so it has to be stored
 * before the call.
 */
#include "cloud/pyxora/PYXC_UploadApi.h"

#include "cloud/pyxora/PYXC_Helpers.h"
#include "cloud/pyxora/PYXC_Replies.h"

#include <QUrl>

namespace PyxoraCloud {

namespace {
const QString latestUploadOperation = QStringLiteral("postGetLatestUpload");
const QString uploadOperation = QStringLiteral("upload");
const QString uploadAuthorizationKey = QStringLiteral("authorization");

// A name or value in the query: its UTF-8 bytes, all but the unreserved
// characters written as "%" and two upper-case hexadecimal digits.
QString component(const QString &text)
{
    // A space becomes "%20" and a plus sign "%2B", so "a b+c" is written as "a%20b%2Bc". The
    // result is pure ASCII, which makes the Latin-1 conversion lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

PYXC_UploadApi::PYXC_UploadApi(int timeOut)
    : QObject(nullptr)
    , restruntime::ApiConfiguration(timeOut)
{
    registerMetaTypes();
    initializeServerConfigs();
}

PYXC_UploadApi::~PYXC_UploadApi() = default;

void PYXC_UploadApi::initializeServerConfigs()
{
    restruntime::ApiConfiguration::initializeServerConfigs({latestUploadOperation, uploadOperation});
}

// Gives the text that goes before a parameter. An unknown style, deepObject among them, yields the
// word "none" and not an empty text, because empty is the valid answer for "simple".
QString PYXC_UploadApi::getParamStylePrefix(const QString &style)
{
    if (style == QLatin1String("matrix"))
        return QStringLiteral(";");
    if (style == QLatin1String("label"))
        return QStringLiteral(".");
    if (style == QLatin1String("form") || style == QLatin1String("spaceDelimited")
        || style == QLatin1String("pipeDelimited"))
        return QStringLiteral("&");
    if (style == QLatin1String("simple"))
        return QString();
    return QStringLiteral("none");
}

// Gives the text between a parameter's name and its value, with "none" again marking an unknown
// style.
QString PYXC_UploadApi::getParamStyleSuffix(const QString &style)
{
    if (style == QLatin1String("matrix") || style == QLatin1String("form") || style == QLatin1String("spaceDelimited")
        || style == QLatin1String("pipeDelimited"))
        return QStringLiteral("=");
    if (style == QLatin1String("label") || style == QLatin1String("simple"))
        return QString();
    return QStringLiteral("none");
}

// Gives the text between the elements of a list value. For the name "ids" with 3 and 4, the form
// style exploded gives "&ids=", hence ids=3&ids=4; not exploded it gives a comma, hence ids=3,4.
QString PYXC_UploadApi::getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode)
{
    if (style == QLatin1String("matrix"))
        return isExplode ? QStringLiteral(";") + name + QStringLiteral("=") : QStringLiteral(",");
    if (style == QLatin1String("label"))
        return isExplode ? QStringLiteral(".") : QStringLiteral(",");
    if (style == QLatin1String("form"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(",");
    // The simple style repeats no name, so isExplode makes no difference here.
    if (style == QLatin1String("simple"))
        return QStringLiteral(",");
    if (style == QLatin1String("spaceDelimited"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(" ");
    if (style == QLatin1String("pipeDelimited"))
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral("|");
    if (style == QLatin1String("deepObject"))
        return isExplode ? QStringLiteral("&") : QStringLiteral("none");
    return QStringLiteral("none");
}

// The common end of the requests. The input is changed in place and belongs to the calling method,
// which returns right after this one, so the worker has to take what it needs during execute.
void PYXC_UploadApi::post(PYXC_HttpRequestInput &input, Callback callback)
{
    auto *worker = new PYXC_HttpRequestWorker(this, _manager);
    configure(worker);
    // A default header replaces an input header of the same name.
    for (auto it = _defaultHeaders.cbegin(); it != _defaultHeaders.cend(); ++it)
        input.headers.insert(it.key(), it.value());

    // Connected before execute, so that a request that ends at once is still reported.
    connect(worker, &restruntime::HttpRequestWorker::on_execution_finished, this, callback);
    connect(this, &PYXC_UploadApi::abortRequestsSignal, worker, &QObject::deleteLater);
    watchWorker(this, worker, [this] { Q_EMIT allPendingRequestsCompleted(); });
    worker->execute(&input);
}

void PYXC_UploadApi::postGetLatestUpload()
{
    const QString fullPath = operationUrl(latestUploadOperation) + QStringLiteral("/api/get-latest-upload");
    // This has to come before post, which copies the default headers into the input; a key added
    // afterwards would miss this request.
    if (const auto key = _apiKeys.constFind(uploadAuthorizationKey); key != _apiKeys.cend())
        addHeaders(uploadAuthorizationKey, *key);
    PYXC_HttpRequestInput input(fullPath, QStringLiteral("POST"));
    post(input, &PYXC_UploadApi::postGetLatestUploadCallback);
}

// Only local_filename is used from the body element. The file has to stay in place and unchanged
// until a success or failure signal arrives, as it is read while the request is being sent.
void PYXC_UploadApi::upload(const QDateTime &datetime, const QString &dispensing, const QString &data_type,
                            const bool &initial_upload, const QString &token, const PYXC_HttpFileElement &body)
{
    PYXC_HttpRequestInput input = uploadInput(datetime, dispensing, data_type, initial_upload, token);
    // Streamed from the file as the request goes out: a compressed analytics
    // file may be hundreds of megabytes.
    input.request_body_file = body.local_filename;
    post(input, &PYXC_UploadApi::uploadCallback);
}

// For data already in memory. QByteArray copies on write, so a caller that changes its array later
// does not alter the bytes shared with the request.
void PYXC_UploadApi::upload(const QDateTime &datetime, const QString &dispensing, const QString &data_type,
                            const bool &initial_upload, const QString &token, const QByteArray &body)
{
    PYXC_HttpRequestInput input = uploadInput(datetime, dispensing, data_type, initial_upload, token);
    // Shares the caller's bytes: the body is not copied on its way out.
    input.request_body = body;
    post(input, &PYXC_UploadApi::uploadCallback);
}

// Builds what the two overloads have in common and leaves the body empty for them to fill. The
// parameters appear in the query in the order of the append calls.
PYXC_HttpRequestInput PYXC_UploadApi::uploadInput(const QDateTime &datetime, const QString &dispensing,
                                                  const QString &data_type, bool initial_upload, const QString &token)
{
    QString fullPath = operationUrl(uploadOperation) + QStringLiteral("/api/upload-stream");
    if (const auto key = _apiKeys.constFind(uploadAuthorizationKey); key != _apiKeys.cend())
        addHeaders(uploadAuthorizationKey, *key);

    // Form style, exploded: "?" before the first parameter, the prefix
    // before every later one.
    const QString style = QStringLiteral("form");
    // Name and value are encoded separately, before they are joined. A dispensing value of "A&B"
    // adds "&dispensing=A%26B"; left as it is, its ampersand would end the value early. The test
    // for "?" looks at the whole address built so far, so the first call writes "?datetime=" and
    // the later ones start with "&".
    const auto append = [&](const QString &name, const QString &value) {
        fullPath += fullPath.contains(QLatin1Char('?')) ? getParamStylePrefix(style) : QStringLiteral("?");
        fullPath += component(name) + getParamStyleSuffix(style) + component(value);
    };
    append(QStringLiteral("datetime"), toStringValue(datetime));
    append(QStringLiteral("dispensing"), dispensing);
    append(QStringLiteral("data_type"), data_type);
    append(QStringLiteral("initial_upload"), toStringValue(initial_upload));
    // This token is sent in addition to the authorization header, not in its place.
    append(QStringLiteral("token"), token);

    PYXC_HttpRequestInput input(fullPath, QStringLiteral("POST"));
    // Marks the body as plain bytes. Since it is set on the input, a default Content-Type header
    // would replace it in post.
    input.headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream"));
    return input;
}

// The worker is released from the event loop, so receivers of the signals
// below may still read it.

void PYXC_UploadApi::postGetLatestUploadCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // A body that is not a JSON array gives an empty list, on success as on failure. The list
    // alone therefore does not tell "nothing wanted" from a failed request; the choice of signal
    // does.
    const QList<PYXC_LastEtlQueue_inner> output = latestUploadsOf(QString::fromUtf8(worker->response));
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT postGetLatestUploadSignal(output);
        Q_EMIT postGetLatestUploadSignalFull(worker, output);
    } else {
        Q_EMIT postGetLatestUploadSignalE(output, error_type, error_str);
        Q_EMIT postGetLatestUploadSignalEFull(worker, error_type, error_str);
        Q_EMIT postGetLatestUploadSignalError(output, error_type, error_str);
        Q_EMIT postGetLatestUploadSignalErrorFull(worker, error_type, error_str);
    }
}

// There is no summary here. A receiver that wants the reply body of a successful upload reads it
// from the worker in uploadSignalFull; on failure it is already part of error_str.
void PYXC_UploadApi::uploadCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT uploadSignal();
        Q_EMIT uploadSignalFull(worker);
    } else {
        // uploadSignalE and uploadSignalError carry the same arguments for the same failure, so
        // connecting to one of them is enough.
        Q_EMIT uploadSignalE(error_type, error_str);
        Q_EMIT uploadSignalEFull(worker, error_type, error_str);
        Q_EMIT uploadSignalError(error_type, error_str);
        Q_EMIT uploadSignalErrorFull(worker, error_type, error_str);
    }
}

void PYXC_UploadApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace PyxoraCloud
