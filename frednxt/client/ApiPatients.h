#pragma once

#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"
#include "frednxt/client/API.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"

#include <QDateTime>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

namespace FredDispensePlus {

// Patient requests of the Fred NXT integration. Each call queues one job on
// the Dispatcher and returns; the job reports exactly one OK or E signal,
// from the Dispatcher's thread (a receiver elsewhere gets it queued), after
// re-sending a request rejected with HTTP 401 up to the retry limit.
//
// The object must live until its last job has reported; its owner may
// delete it (deleteLater) from its handler of the OK or E signal. The worker
// in an E signal is already going: only a receiver connected directly may
// read it, during the signal.
class ApiPatients : public QObject, public API
{
    Q_OBJECT
public:
    explicit ApiPatients(std::shared_ptr<General> general);

    // The patients changed since modifiedSince, or all of them when it is
    // invalid. Callers pass attempt 0.
    void getPatientsForBrantic(const QString &accessKey, const QDateTime &modifiedSince, int attempt);

Q_SIGNALS:
    void getPatientsSignalOK(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient> summary);
    void getPatientsSignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                            QNetworkReply::NetworkError error_type, QString error_str);
    void getPatientsForBranticSignalOK(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient> summary);
    void getPatientsForBranticSignalE(FredDispensePlus::FredDispensePlusHttpRequestWorker *worker,
                                      QNetworkReply::NetworkError error_type, QString error_str);
};

} // namespace FredDispensePlus
