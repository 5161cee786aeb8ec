/*
 * Declares the reporting side of four script lookups, on top of a base class that is given the
 * address, key and timeout. Each lookup has four signals, which carry the data, the data with the
 * worker, the data with an error, or the worker with an error. Three lookups deliver lists and the
 * one by script number a single script, a difference that runs through its data-carrying variants.
 */
#pragma once

#include "frednxt/api/FredDispensePlusApiBase.h"
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace FredDispensePlus {

// The Fred cloud's scripts interface. Its operations are declared as signal
// families only: nothing in this program requests them.
class FredDispensePlusScriptsApi : public QObject, public FredDispensePlusApiBase
{
    Q_OBJECT
public:
    // The definition calls initializeServerConfigs from the constructor body, so the base has
    // already received its address, key and timeout when the servers are set up.
    FredDispensePlusScriptsApi(const QString &baseUrl, const QString &subscriptionKey, int timeOut);
    ~FredDispensePlusScriptsApi() override;

    void initializeServerConfigs();

Q_SIGNALS:
    // Uses the NXT script type. The medication-management interface has a separate TPI type for
    // its scripts, so a slot for one does not accept the other.
    void getDispenseScriptsSignal(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    void getScriptsByPatientIdSignal(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    // One script by value, with no list around it, so there is no empty list to stand for "nothing
    // found".
    void getScriptsByScriptNumberSignal(FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script summary);
    void getScriptsHistorySignal(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);

    void getDispenseScriptsSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    void getScriptsByPatientIdSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    void getScriptsByScriptNumberSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script summary);
    void getScriptsHistorySignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);

    void getDispenseScriptsSignalE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsByPatientIdSignalE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);
    // Still passes a script in first place on failure. Check the error code before using it.
    void getScriptsByScriptNumberSignalE(FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script summary, QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsHistorySignalE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);

    // The worker is a raw pointer that hands over no ownership, so read it during the signal and
    // do not store it.
    void getDispenseScriptsSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsByPatientIdSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsByScriptNumberSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsHistorySignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);

    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();
};

} // namespace FredDispensePlus
