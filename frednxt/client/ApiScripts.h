/*
 * Declares the job class for script queries, which takes its configuration from API and its
 * signals from QObject. A caller connects to the OK and E signals of a query, then calls the
 * method with attempt 0; the method raises that number itself when it repeats a request. The
 * signals do not carry the dates or the attempt, so a receiver with several queries running on one
 * object cannot tell from the arguments which one has answered.
 */
#pragma once

#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/client/API.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

namespace FredDispensePlus {

// Dispensed-script requests of the Fred NXT integration; queued, retried and
// reported as for ApiPatients. Dates go out as the caller formatted them.
class ApiScripts : public QObject, public API
{
    Q_OBJECT
public:
    // Explicit, so a configuration pointer does not silently turn into a job object.
    explicit ApiScripts(std::shared_ptr<General> general);

    // Scripts dispensed between the two dates. Callers pass attempt 0.
    void getScriptsByDispensedDateMedicationManagementApi(const QString &fromDate, const QString &toDate,
                                                          const QString &accessKey,
                                                          const QString &isHospitalOrFacilityPatient, int attempt);
    // Scripts changed between the two dates. Callers pass attempt 0.
    void getScriptsByModifiedDateMedicationManagement(const QString &fromDate, const QString &toDate,
                                                      const QString &accessKey,
                                                      const QString &isHospitalOrFacilityPatient, int attempt);

Q_SIGNALS:
    // Uses the NXT script type, unlike the two MedicationManagement families below, which use the
    // TPI one.
    void getScriptsHistorySignalOK(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    void getScriptsHistorySignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                                  QNetworkReply::NetworkError error_type, QString error_str);
    void getDispenseScriptsSignalOK(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script> summary);
    void getDispenseScriptsSignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                                   QNetworkReply::NetworkError error_type, QString error_str);
    void getScriptsByDispensedDateMedicationManagementApiSignalOK(
        QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    // Has the same arguments as the EFull signals of the API class. The worker is there to be read
    // during the signal, so a queued receiver should rely on the error code and text.
    void getScriptsByDispensedDateMedicationManagementApiSignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                                                                 QNetworkReply::NetworkError error_type,
                                                                 QString error_str);
    // Has the same argument type as the dispensed-date OK signal, so one slot can serve both but
    // cannot tell them apart by the data type.
    void getScriptsByModifiedDateMedicationManagementSignalOK(
        QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script> summary);
    void getScriptsByModifiedDateMedicationManagementSignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                                                             QNetworkReply::NetworkError error_type, QString error_str);
};

} // namespace FredDispensePlus
