/*
 * Queues a patient request as a job and, for a retry, queues a new job with the attempt number
 * raised by one.
 */
#include "frednxt/client/ApiPatients.h"

#include "frednxt/client/JobAttempt.h"

namespace FredDispensePlus {

namespace {
const QString getPatientsForBranticName = QStringLiteral("FredDispensePlus::ApiPatients::getPatientsForBrantic");
} // namespace

ApiPatients::ApiPatients(std::shared_ptr<General> general)
    : API(std::move(general))
{
}

void ApiPatients::getPatientsForBrantic(const QString &accessKey, const QDateTime &modifiedSince, int attempt)
{
    qDebug().noquote() << getPatientsForBranticName;
    // The job runs after this call has returned, so it holds copies of the arguments and its own
    // share of the configuration, but just a bare pointer to this object.
    enqueue([this, general = general, accessKey, modifiedSince, attempt] {
        detail::runAttempt(
            this, general, getPatientsForBranticName, attempt, &detail::MedicationApi::patientsSignal,
            &detail::MedicationApi::patientsSignalEFull, &ApiPatients::getPatientsForBranticSignalOK,
            &ApiPatients::getPatientsForBranticSignalE,
            [this, accessKey, modifiedSince, attempt] { getPatientsForBrantic(accessKey, modifiedSince, attempt + 1); },
            [accessKey, modifiedSince](detail::MedicationApi *api) {
                // ISODate drops milliseconds: 14:07:09.850 goes out as 14:07:09. An invalid time
                // leaves the argument out.
                api->patients(OptionalParam<QString>(accessKey), {}, {}, {},
                              modifiedSince.isValid() ? OptionalParam<QString>(modifiedSince.toString(Qt::ISODate))
                                                      : OptionalParam<QString>());
            });
    });
}

} // namespace FredDispensePlus
