#pragma once

#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/api/FredDispensePlusMedicationManagementApi.h"
#include "frednxt/client/Client.h"
#include "frednxt/client/General.h"

#include <QDebug>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace FredDispensePlus::detail {

using MedicationApi = FredDispensePlusMedicationManagementApi;
using Worker = FredDispensePlusHttpRequestWorker;
using ApiFailureSignal = void (MedicationApi::*)(Worker *, QNetworkReply::NetworkError, QString);

// "<log name> -> Error ..." with status and reply headers; credential
// headers and cookies show as hidden.
void logFailure(const QString &logName, Worker *worker, QNetworkReply::NetworkError type, const QString &text);

// One attempt of a job: a fresh API object configured from general sends one
// request; a success emits the job's OK signal; a 401 below the retry limit
// queues the same operation again instead of reporting; any other failure
// emits the job's E signal. Once the API object has no request left the
// Dispatcher is released and the API object goes.
//
// The attempt runs in the Dispatcher's thread and so do these handlers, which
// are therefore connected directly: the job object itself may belong to a
// pool thread that runs no event loop by then. The completion handler holds
// nothing of the job object, which its owner may delete as soon as it has
// the OK or E signal.
template<typename Job, typename List>
void runAttempt(Job *job, const std::shared_ptr<General> &general, const QString &logName, int attempt,
                void (MedicationApi::*apiResult)(List), ApiFailureSignal apiFailure, void (Job::*ok)(List),
                void (Job::*failed)(Worker *, QNetworkReply::NetworkError, QString),
                const std::function<void()> &retry, const std::function<void(MedicationApi *)> &call)
{
    auto *api = new MedicationApi(general->tpiBaseUrl(), general->subscriptionKey(), general->timeout());
    api->setBearerToken(general->bearerToken());
    const int maxRetries = general->maxRetries();

    QObject::connect(
        api, apiResult, job,
        [job, logName, ok](const List &summary) {
            qDebug().noquote() << logName << "-> OK";
            Q_EMIT(job->*ok)(summary);
        },
        Qt::DirectConnection);
    QObject::connect(
        api, apiFailure, job,
        [job, logName, attempt, maxRetries, failed, retry](Worker *worker, QNetworkReply::NetworkError type,
                                                           const QString &text) {
            logFailure(logName, worker, type, text);
            if (attempt < maxRetries && worker->getHttpResponseCode() == 401)
                retry();
            else
                Q_EMIT(job->*failed)(worker, type, text);
        },
        Qt::DirectConnection);
    QObject::connect(api, &MedicationApi::allPendingRequestsCompleted, api, [api, logName] {
        qDebug().noquote() << logName << "-> Completed";
        Client::requestCompleted();
        api->deleteLater();
    });
    call(api);
}

} // namespace FredDispensePlus::detail
