/*
 * Turns the two script queries, by dispensed date and by modified date, into queued jobs. Both
 * take the same path: log the name, enqueue, then let runAttempt connect the chosen API signals to
 * this object's OK and E signals. The two methods differ in the signals and the operation they
 * name, and these must stay matched within a method.
 */
#include "frednxt/client/ApiScripts.h"

#include "frednxt/client/JobAttempt.h"

namespace FredDispensePlus {

namespace {
const QString byDispensedDateName =
    QStringLiteral("FredDispensePlus::ApiScripts::getScriptsByDispensedDateMedicationManagementApi");
const QString byModifiedDateName =
    QStringLiteral("FredDispensePlus::ApiScripts::getScriptsByModifiedDateMedicationManagement");
} // namespace

ApiScripts::ApiScripts(std::shared_ptr<General> general)
    : API(std::move(general))
{
}

void ApiScripts::getScriptsByDispensedDateMedicationManagementApi(const QString &fromDate, const QString &toDate,
                                                                  const QString &accessKey,
                                                                  const QString &isHospitalOrFacilityPatient,
                                                                  int attempt)
{
    // Logs the name alone, as the arguments include the access key.
    qDebug().noquote() << byDispensedDateName;
    // The copy default captures the texts by value, although they arrive as references that may be
    // gone when the job runs. The configuration is a member, so it needs its own capture to get a
    // share that does not depend on this object.
    enqueue([=, this, general = general] {
        detail::runAttempt(
            this, general, byDispensedDateName, attempt,
            &detail::MedicationApi::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignal,
            &detail::MedicationApi::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalEFull,
            &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalOK,
            &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalE,
            [=, this] {
                // A retry goes back through the public method and so becomes a new job with the
                // same arguments. A first call with attempt 0 is followed by one with 1, then 2.
                getScriptsByDispensedDateMedicationManagementApi(fromDate, toDate, accessKey,
                                                                 isHospitalOrFacilityPatient, attempt + 1);
            },
            [=](detail::MedicationApi *api) {
                // Both optional arguments are wrapped unconditionally, so they count as given even
                // when the text is empty.
                api->getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate(
                    fromDate, toDate, OptionalParam<QString>(accessKey),
                    OptionalParam<QString>(isHospitalOrFacilityPatient));
            });
    });
}

void ApiScripts::getScriptsByModifiedDateMedicationManagement(const QString &fromDate, const QString &toDate,
                                                              const QString &accessKey,
                                                              const QString &isHospitalOrFacilityPatient, int attempt)
{
    qDebug().noquote() << byModifiedDateName;
    enqueue([=, this, general = general] {
        detail::runAttempt(
            this, general, byModifiedDateName, attempt,
            &detail::MedicationApi::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignal,
            &detail::MedicationApi::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalEFull,
            &ApiScripts::getScriptsByModifiedDateMedicationManagementSignalOK,
            &ApiScripts::getScriptsByModifiedDateMedicationManagementSignalE,
            [=, this] {
                getScriptsByModifiedDateMedicationManagement(fromDate, toDate, accessKey, isHospitalOrFacilityPatient,
                                                             attempt + 1);
            },
            [=](detail::MedicationApi *api) {
                // This operation takes the same argument types in the same order as the
                // dispensed-date one, so a mix-up would compile and query by the wrong date.
                api->getV12DispensescriptsPiiFromdateFromdateTodateTodate(
                    fromDate, toDate, OptionalParam<QString>(accessKey),
                    OptionalParam<QString>(isHospitalOrFacilityPatient));
            });
    });
}

} // namespace FredDispensePlus
