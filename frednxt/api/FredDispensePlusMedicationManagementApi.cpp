/*
 * Asks the Fred server for dispense scripts and patients and hands the replies out as typed lists.
 * Each operation builds its URL from the server table and the query parameters, and send gives it
 * a worker of its own, so several requests can run side by side over the shared manager. When a
 * worker reports, finishListOperation parses the body and emits either the two success signals or
 * the two failure signals of that operation. The worker is then deleted, and the last one to go
 * triggers allPendingRequestsCompleted.
 */
#include "frednxt/api/FredDispensePlusMedicationManagementApi.h"

#include "frednxt/models/FredDispensePlusHelpers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace FredDispensePlus {

namespace {

using Api = FredDispensePlusMedicationManagementApi;
using Worker = FredDispensePlusHttpRequestWorker;

// Keys into the server table: the constructor registers them through setUpServers, and an
// operation has to ask serverUrl with the same key.
const QString byDispensedDate = QStringLiteral("getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate");
const QString byModifiedDate = QStringLiteral("getV12DispensescriptsPiiFromdateFromdateTodateTodate");
const QString byPatient = QStringLiteral("getV12DispensescriptsPiiPatientPatientidFromdateFromdateTodateToda");
const QString patientsOperation = QStringLiteral("patients");
const QString productsOperation = QStringLiteral("products");

// The reply body as a list of models, one per array element (an element that
// is no object gives an unset model, so positions are kept). isArray tells
// whether the body was a JSON array at all.
template<typename Model>
QList<Model> parseList(const QByteArray &body, bool *isArray)
{
    // The round trip through QString replaces invalid UTF-8, which the JSON parser would reject
    // for the whole document. Cutting at the first NUL drops anything after the text, so []
    // followed by a NUL and padding still parses as [].
    QByteArray bytes = QString::fromUtf8(body).toUtf8();
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    *isArray = document.isArray();
    // For a body that is no array, array() is empty, so the list is empty as well; isArray is what
    // tells that apart from a true [].
    QList<Model> list;
    for (const QJsonValue element : document.array()) {
        Model model;
        fromJsonValue(model, element);
        list.append(model);
    }
    return list;
}

// The end of one request: the result or the failure goes out through the
// operation's four signals, after the worker has been handed to the event
// loop for deletion (whose completion then ends the instance's work).
template<typename Model>
void finishListOperation(Api *api, Worker *worker, void (Api::*ok)(QList<Model>),
                         void (Api::*okFull)(Worker *, QList<Model>),
                         void (Api::*failed)(QList<Model>, QNetworkReply::NetworkError, QString),
                         void (Api::*failedFull)(Worker *, QNetworkReply::NetworkError, QString))
{
    bool isArray = false;
    const QList<Model> list = parseList<Model>(worker->response, &isArray);
    // Only a reply that was fine so far is turned into a failure here. A 404 with an HTML page
    // keeps its own error, and an empty array counts as success.
    if (worker->error_type == QNetworkReply::NoError && !isArray) {
        worker->error_type = QNetworkReply::ProtocolFailure;
        worker->error_str = QStringLiteral("Reply is not a JSON array");
    }
    const QNetworkReply::NetworkError error_type = worker->error_type;
    QString error_str = worker->error_str;
    // Adds the server's own words to the reason, as in "Reply is not a JSON array, {}" for a body
    // of {}. Both values go into one arg call, so a %1 inside the body is not taken for a
    // placeholder.
    if (error_type != QNetworkReply::NoError)
        error_str = QStringLiteral("%1, %2").arg(worker->error_str, QString::fromUtf8(worker->response));

    // Deletion waits for the event loop, so the worker is still valid in slots called directly by
    // the signals below. A receiver must not keep the pointer beyond that.
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT(api->*ok)(list);
        Q_EMIT(api->*okFull)(worker, list);
    } else {
        Q_EMIT(api->*failed)(list, error_type, error_str);
        Q_EMIT(api->*failedFull)(worker, error_type, error_str);
    }
}

} // namespace

FredDispensePlusMedicationManagementApi::FredDispensePlusMedicationManagementApi(const QString &baseUrl,
                                                                                 const QString &subscriptionKey,
                                                                                 int timeOut)
    : FredDispensePlusApiBase(baseUrl, subscriptionKey, timeOut)
{
    initializeServerConfigs();
}

FredDispensePlusMedicationManagementApi::~FredDispensePlusMedicationManagementApi() = default;

void FredDispensePlusMedicationManagementApi::initializeServerConfigs()
{
    setUpServers({byDispensedDate, byModifiedDate, byPatient, patientsOperation, productsOperation});
}

namespace {

// Appends one query parameter in the "form" style; names and values are
// percent-encoded as UTF-8, keeping only letters, digits and "-._~".
void addQueryItem(Api *api, QString &url, const QString &name, const QString &value)
{
    const QString style = QStringLiteral("form");
    // The first item opens the query with a question mark; later ones find it and take the style's
    // prefix. It therefore does not matter which optional items were left out before.
    url += url.indexOf(QLatin1Char('?')) > 0 ? api->getParamStylePrefix(style) : QStringLiteral("?");
    url += QString::fromLatin1(QUrl::toPercentEncoding(name)) + api->getParamStyleSuffix(style)
           + QString::fromLatin1(QUrl::toPercentEncoding(toStringValue(value)));
}

void addQueryItem(Api *api, QString &url, const QString &name, const OptionalParam<QString> &value)
{
    // An unset value adds nothing, while a set but empty one still goes out as a parameter with an
    // empty value.
    if (value.hasValue())
        addQueryItem(api, url, name, value.value());
}

} // namespace

// Returns once the request is sent; the outcome comes through the four signals named in the
// handler. The dates are passed on as given, without a check here, and a colon in a time goes out
// as %3A. fredApiKey travels as a header and not in the query.
void FredDispensePlusMedicationManagementApi::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate(
    const QString &fromDate, const QString &toDate, const OptionalParam<QString> &fredApiKey,
    const OptionalParam<QString> &isHospitalOrFacilityPatient)
{
    QString url = serverUrl(byDispensedDate) + QStringLiteral("/v1.2/DispenseScripts/PII/DispensedDate");
    addQueryItem(this, url, QStringLiteral("fromDate"), fromDate);
    addQueryItem(this, url, QStringLiteral("toDate"), toDate);
    addQueryItem(this, url, QStringLiteral("isHospitalOrFacilityPatient"), isHospitalOrFacilityPatient);
    send(url, fredApiKey, [this](Worker *worker) {
        finishListOperation(this, worker, &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignal,
                            &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalFull,
                            &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalE,
                            &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalEFull);
    });
}

// Works like the query by dispensed date but on the parent path, and answers through its own four
// signals.
void FredDispensePlusMedicationManagementApi::getV12DispensescriptsPiiFromdateFromdateTodateTodate(
    const QString &fromDate, const QString &toDate, const OptionalParam<QString> &fredApiKey,
    const OptionalParam<QString> &isHospitalOrFacilityPatient)
{
    QString url = serverUrl(byModifiedDate) + QStringLiteral("/v1.2/DispenseScripts/PII");
    addQueryItem(this, url, QStringLiteral("fromDate"), fromDate);
    addQueryItem(this, url, QStringLiteral("toDate"), toDate);
    addQueryItem(this, url, QStringLiteral("isHospitalOrFacilityPatient"), isHospitalOrFacilityPatient);
    send(url, fredApiKey, [this](Worker *worker) {
        finishListOperation(this, worker, &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignal,
                            &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalFull,
                            &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalE,
                            &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalEFull);
    });
}

// Each filter is optional; with none set the URL ends in /v1.2/Patients without a question mark.
void FredDispensePlusMedicationManagementApi::patients(const OptionalParam<QString> &fredApiKey,
                                                       const OptionalParam<QString> &medicareNumber,
                                                       const OptionalParam<QString> &lastName,
                                                       const OptionalParam<QString> &isHospitalorFacilityPatient,
                                                       const OptionalParam<QString> &modifiedDateTime)
{
    QString url = serverUrl(patientsOperation) + QStringLiteral("/v1.2/Patients");
    addQueryItem(this, url, QStringLiteral("medicareNumber"), medicareNumber);
    addQueryItem(this, url, QStringLiteral("lastName"), lastName);
    // Spelled with a small "or", unlike the parameter of the dispense queries; this text is what
    // the server receives.
    addQueryItem(this, url, QStringLiteral("isHospitalorFacilityPatient"), isHospitalorFacilityPatient);
    addQueryItem(this, url, QStringLiteral("modifiedDateTime"), modifiedDateTime);
    send(url, fredApiKey, [this](Worker *worker) {
        finishListOperation(this, worker, &Api::patientsSignal, &Api::patientsSignalFull, &Api::patientsSignalE,
                            &Api::patientsSignalEFull);
    });
}

template<typename Handler>
void FredDispensePlusMedicationManagementApi::send(const QString &url, const OptionalParam<QString> &fredApiKey,
                                                   Handler handler)
{
    auto *worker = new Worker(this, manager);
    worker->setTimeOut(timeOut);
    worker->setResponseCompressionEnabled(isResponseCompressionEnabled);
    worker->setRequestCompressionEnabled(isRequestCompressionEnabled);

    FredDispensePlusHttpRequestInput input(url, QStringLiteral("GET"));
    // The two headers go together: without a FredApiKey, or with an empty one, the subscription
    // key is not sent either.
    if (fredApiKey.hasValue() && !fredApiKey.value().isEmpty()) {
        input.headers.insert(QStringLiteral("FredApiKey"), fredApiKey.value());
        input.headers.insert(QStringLiteral("Ocp-Apim-Subscription-Key"), subscriptionKey);
    }

    connect(worker, &Worker::on_execution_finished, this, handler);
    // An abort deletes the worker, and its reply with it, instead of finishing the operation.
    // destroyed still fires then, so aborted requests count towards completion too.
    connect(this, &Api::abortRequestsSignal, worker, &QObject::deleteLater);
    connect(worker, &QObject::destroyed, this, &Api::onCompletionCheck);
    // Comes after the connections so that no signal is missed. The input is a local variable,
    // which works because execute does not hold on to it.
    worker->execute(&input);
}

// Runs once for each worker that goes. A worker emits destroyed while it is still in the list of
// children, so it is skipped by comparing pointers; otherwise it could count as pending itself.
// With three requests, the first two calls find another worker and return, and the third emits the
// signal.
void FredDispensePlusMedicationManagementApi::onCompletionCheck(QObject *destroyed)
{
    const auto workers = findChildren<Worker *>();
    for (Worker *worker : workers)
        if (worker != destroyed)
            return;
    Q_EMIT allPendingRequestsCompleted();
}

void FredDispensePlusMedicationManagementApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace FredDispensePlus
