/*
 * Declares a QObject that asks the Fred service for scripts and patients and hands the answers
 * back as typed signals. A public operation takes text arguments, and the private send template
 * takes the finished URL, the optional access key and a handler for the finished worker.
 * Operations return void, so a caller connects to the signals it wants before it calls.
 * ApiPatients and ApiScripts pair an operation's plain success signal with its EFull signal: the
 * first brings the parsed data, the second the worker and the error. Several families share the
 * same payload types, so the compiler does not notice a connection to the wrong one.
 */
#pragma once

#include "frednxt/api/FredDispensePlusApiBase.h"
#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/api/OptionalParam.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Product.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace FredDispensePlus {

// The Fred cloud's medication-management interface (TPI, version 1.2). Each
// operation sends one GET through a request worker of its own and reports
// only through its signals: X"Signal" and X"SignalFull" on success,
// X"SignalE" and X"SignalEFull" on failure. allPendingRequestsCompleted
// follows once the last worker is gone.
//
// The access key and the API-management key travel as headers, and only
// when an access key is given. A reply that is not a JSON array, including
// a compressed one that does not inflate, is a failure
// (QNetworkReply::ProtocolFailure), never an empty success.
//
// An instance, its workers and its signals belong to the thread that created
// it, which must run an event loop until allPendingRequestsCompleted.
class FredDispensePlusMedicationManagementApi : public QObject, public FredDispensePlusApiBase
{
    Q_OBJECT
public:
    // No parent object can be passed, so Qt's parent-child deletion does not cover a new instance.
    // Its creator decides when it goes, within the thread rule above.
    FredDispensePlusMedicationManagementApi(const QString &baseUrl, const QString &subscriptionKey, int timeOut);
    // Virtual through QObject, so deleting by a QObject pointer, as deleteLater does, still runs
    // this destructor.
    ~FredDispensePlusMedicationManagementApi() override;

    void initializeServerConfigs();

    // GET /v1.2/DispenseScripts/PII/DispensedDate
    void getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate(
        const QString &fromDate, const QString &toDate,
        const OptionalParam<QString> &fredApiKey = OptionalParam<QString>(),
        const OptionalParam<QString> &isHospitalOrFacilityPatient = OptionalParam<QString>());
    // GET /v1.2/DispenseScripts/PII
    void getV12DispensescriptsPiiFromdateFromdateTodateTodate(
        const QString &fromDate, const QString &toDate,
        const OptionalParam<QString> &fredApiKey = OptionalParam<QString>(),
        const OptionalParam<QString> &isHospitalOrFacilityPatient = OptionalParam<QString>());
    // GET /v1.2/Patients; the flag is spelt "isHospitalorFacilityPatient" here.
    void patients(const OptionalParam<QString> &fredApiKey = OptionalParam<QString>(),
                  const OptionalParam<QString> &medicareNumber = OptionalParam<QString>(),
                  const OptionalParam<QString> &lastName = OptionalParam<QString>(),
                  const OptionalParam<QString> &isHospitalorFacilityPatient = OptionalParam<QString>(),
                  const OptionalParam<QString> &modifiedDateTime = OptionalParam<QString>());

Q_SIGNALS:
    // Argument types are written with their namespace although the class is inside it. Qt's
    // string-based connections compare the type names as text, so a shortened name in a signal
    // would no longer match a receiver that spells it in full.
    void getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    // Has the same argument type as the dispensed-date signal above. ApiScripts uses this one for
    // its modified-date request, and swapping the two would still compile.
    void getV12DispensescriptsPiiFromdateFromdateTodateTodateSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    // The name ends in "Toda", not "Todate". Connections to this family have to use that spelling
    // in its four variants.
    void getV12DispensescriptsPiiPatientPatientidFromdateFromdateTodateTodaSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    // Carries one script by value, not a list, so a slot written for the other script signals does
    // not fit.
    void getV12DispensescriptsPiiScriptnumberSignal(FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script summary);
    void listPrescribersSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary);
    // Delivers a list although the lookup is by id, so a receiver has to cope with zero or several
    // entries.
    void patientByIdSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary);
    // The success signal that ApiPatients passes to its attempt runner. The entries are of the
    // V1_1 patient type, while the script signals use V1_2 types.
    void patientsSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary);
    void prescribersByIdSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary);
    void productsSignal(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Product> summary);

    // The Full variants put the worker in front of the data, for receivers that need more than the
    // parsed result. It is a raw pointer that hands over no ownership, so copy what is needed
    // during the signal and do not keep the pointer.
    void getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    void getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    void getV12DispensescriptsPiiPatientPatientidFromdateFromdateTodateTodaSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    // As with its plain signal, the data here is one script and not a list.
    void getV12DispensescriptsPiiScriptnumberSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script summary);
    void listPrescribersSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary);
    void patientByIdSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary);
    void patientsSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary);
    void prescribersByIdSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary);
    void productsSignalFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Product> summary);

    // The E variants keep the data argument in first place, ahead of the error code and its text.
    // A slot that takes just the list can therefore be connected to both the success and the E
    // signal, and would then not see that the request failed.
    void getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void getV12DispensescriptsPiiPatientPatientidFromdateFromdateTodateTodaSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary, QNetworkReply::NetworkError error_type, QString error_str);
    // The first argument is a single script even on failure. The error code, not the script's
    // content, tells the receiver that the request failed.
    void getV12DispensescriptsPiiScriptnumberSignalE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script summary, QNetworkReply::NetworkError error_type, QString error_str);
    void listPrescribersSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void patientByIdSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void patientsSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void prescribersByIdSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber> summary, QNetworkReply::NetworkError error_type, QString error_str);
    void productsSignalE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Product> summary, QNetworkReply::NetworkError error_type, QString error_str);

    // The EFull variants replace the data with the worker, so a receiver can look at the request
    // itself and not just at the error code. Their three arguments match those of the E signals in
    // ApiScripts and ApiPatients, which lets a failure be passed on unchanged.
    void getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    // Failure partner of the modified-date signal. ApiScripts names both in one call, and they
    // must be changed together, or a request would be watched for the wrong outcome.
    void getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getV12DispensescriptsPiiPatientPatientidFromdateFromdateTodateTodaSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void getV12DispensescriptsPiiScriptnumberSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void listPrescribersSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void patientByIdSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    // The failure signal that ApiPatients uses along with patientsSignal.
    void patientsSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void prescribersByIdSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);
    void productsSignalEFull(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError error_type, QString error_str);

    // Has no argument, so it cannot single out one request: whatever is connected to it is
    // addressed as a whole.
    void abortRequestsSignal();
    // Says nothing about success or failure. A receiver that needs the outcome has to take it from
    // the signals of the operation it called.
    void allPendingRequestsCompleted();

public Q_SLOTS:
    // Takes no argument, so a signal with any argument list can be connected to it.
    void tokenAvailable();

private:
    // Sends the GET and hands the finished worker to the reply handler.
    template<typename Handler>
    void send(const QString &url, const OptionalParam<QString> &fredApiKey, Handler handler);
    // The signature fits QObject::destroyed, which Qt emits from the QObject destructor. By then
    // the worker part of the object no longer exists, so the pointer may serve as an identity to
    // compare, but must not be cast back to a worker and used.
    void onCompletionCheck(QObject *destroyed);
};

} // namespace FredDispensePlus
