/*
 * Declares the reporting side of two patient lookups, on top of a base class that is given the
 * address, key and timeout. Each lookup has four signals: data, data with worker, error with data,
 * and error with worker. A receiver picks one success and one failure form, as connecting to both
 * forms of an outcome could handle it twice.
 */
#pragma once

#include "frednxt/api/FredDispensePlusApiBase.h"
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace FredDispensePlus {

// The Fred cloud's patients interface. Its operations are declared as signal
// families only: nothing in this program requests them.
class FredDispensePlusPatientsApi : public QObject, public FredDispensePlusApiBase
{
    Q_OBJECT
public:
    FredDispensePlusPatientsApi(const QString &baseUrl, const QString &subscriptionKey, int timeOut);
    ~FredDispensePlusPatientsApi() override;

    void initializeServerConfigs();

Q_SIGNALS:
    // A list even for the lookup by id, so the number of entries has to be checked.
    void getPatientByIdSignal(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary);
    // The patient type is the NXT one, not the TPI type that ApiPatients reports from its Brantic
    // request, so their slots are not interchangeable.
    void getPatientsSignal(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary);

    void getPatientByIdSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary);
    void getPatientsSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary);

    void getPatientByIdSignalE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void getPatientsSignalE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary, QNetworkReply::NetworkError error_type, QString error_str);

    // Without a data argument: the worker takes its place.
    void getPatientByIdSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getPatientsSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);

    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();
};

} // namespace FredDispensePlus
