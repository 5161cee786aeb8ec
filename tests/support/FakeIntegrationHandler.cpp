/*
 * Keeps the integration settings in plain fields and records what a document does to them. The
 * logged setters store first, then signal the property, then call log(), so whoever reacts to
 * callsChanged already reads the new value. The preset methods, setCloudActive() and reset() write
 * the same fields directly, which keeps a test's own preparation out of the call list.
 */
#include "tests/support/FakeIntegrationHandler.h"

namespace tvtest {

FakeIntegrationHandler::FakeIntegrationHandler(QObject *parent)
    : QObject(parent)
{
}

// The restart counters have no signal of their own and are announced by the callsChanged emitted
// here, so a setter has to raise its counter before it calls this.
void FakeIntegrationHandler::log(const QString &call)
{
    m_calls.append(call);
    Q_EMIT callsChanged();
}

void FakeIntegrationHandler::setPrescriptionPollDelayMillisec(int delay)
{
    m_prescriptionPollDelayMillisec = delay;
    // Counted on every write, also of the delay already set: writing 120000 over 120000 adds one
    // restart.
    ++m_prescriptionTimerRestarts;
    Q_EMIT prescriptionPollDelayMillisecChanged();
    log(QStringLiteral("prescriptionPollDelayMillisec=%1").arg(delay));
}

void FakeIntegrationHandler::setInvoicePollDelayMillisec(int delay)
{
    m_invoicePollDelayMillisec = delay;
    ++m_invoiceTimerRestarts;
    Q_EMIT invoicePollDelayMillisecChanged();
    log(QStringLiteral("invoicePollDelayMillisec=%1").arg(delay));
}

void FakeIntegrationHandler::setEpochDate(const QDateTime &date)
{
    m_epochDate = date;
    Q_EMIT epochDateChanged();
    // The entry shows local time without a zone or milliseconds, so a date given in UTC is logged
    // with its clock shifted: midnight UTC reads T10:00:00 on a machine ten hours ahead.
    log(QStringLiteral("epochDate=")
        + (date.isValid() ? date.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QStringLiteral("invalid")));
}

void FakeIntegrationHandler::setPrescriptionBufferMillisec(int buffer)
{
    if (buffer != m_prescriptionBufferMillisec) {
        m_prescriptionBufferMillisec = buffer;
        Q_EMIT prescriptionBufferMillisecChanged();
    }
    // Outside the comparison, so that writing the value already held still leaves an entry.
    log(QStringLiteral("prescriptionBufferMillisec=%1").arg(buffer));
}

void FakeIntegrationHandler::setInvoiceBufferMillisec(int buffer)
{
    if (buffer != m_invoiceBufferMillisec) {
        m_invoiceBufferMillisec = buffer;
        Q_EMIT invoiceBufferMillisecChanged();
    }
    log(QStringLiteral("invoiceBufferMillisec=%1").arg(buffer));
}

void FakeIntegrationHandler::setCloudParameters(const QString &cloudServer, const QString &cloudLocationKey,
                                                const QString &cloudUsername, const QString &cloudPassword,
                                                int cloudUploadFrequencyDays)
{
    m_cloudServer = cloudServer;
    m_cloudLocationKey = cloudLocationKey;
    m_cloudUsername = cloudUsername;
    m_cloudPassword = cloudPassword;
    m_cloudUploadFrequencyDays = cloudUploadFrequencyDays;
    // Signalled only after all five are stored, so a binding woken by the first signal never sees
    // a new server with an old password.
    signalCloud();
    log(QStringLiteral("setCloudParameters(%1|%2|%3|%4|%5)")
            .arg(cloudServer, cloudLocationKey, cloudUsername, cloudPassword)
            .arg(cloudUploadFrequencyDays));
}

void FakeIntegrationHandler::initiateManualUpload()
{
    log(QStringLiteral("initiateManualUpload()"));
}

// Assigns the fields instead of using the setters, which would log and count restarts. The
// defaults repeat the initialisers in the class, so the two must be changed together.
void FakeIntegrationHandler::reset()
{
    m_cloudServer.clear();
    m_cloudLocationKey.clear();
    m_cloudUsername.clear();
    m_cloudPassword.clear();
    m_cloudUploadFrequencyDays = 7;
    m_isCloudActive = false;
    m_cloudLoginError.clear();
    m_prescriptionPollDelayMillisec = 120000;
    m_invoicePollDelayMillisec = 900000;
    m_epochDate = QDateTime();
    m_prescriptionBufferMillisec = 0;
    m_invoiceBufferMillisec = 0;
    m_calls.clear();
    m_prescriptionTimerRestarts = 0;
    m_invoiceTimerRestarts = 0;
    signalCloud();
    Q_EMIT isCloudActiveChanged();
    Q_EMIT cloudLoginErrorChanged();
    signalPolling();
    Q_EMIT epochDateChanged();
    Q_EMIT callsChanged();
}

void FakeIntegrationHandler::presetCloud(const QString &server, const QString &key, const QString &user,
                                         const QString &password, int days)
{
    m_cloudServer = server;
    m_cloudLocationKey = key;
    m_cloudUsername = user;
    m_cloudPassword = password;
    m_cloudUploadFrequencyDays = days;
    signalCloud();
}

// Unlike the setters, this leaves the restart counters alone and signals the buffers even when
// they are unchanged.
void FakeIntegrationHandler::presetPolling(int prescriptionDelay, int invoiceDelay, int prescriptionBuffer,
                                           int invoiceBuffer)
{
    m_prescriptionPollDelayMillisec = prescriptionDelay;
    m_invoicePollDelayMillisec = invoiceDelay;
    m_prescriptionBufferMillisec = prescriptionBuffer;
    m_invoiceBufferMillisec = invoiceBuffer;
    signalPolling();
}

void FakeIntegrationHandler::presetEpochDate(const QDateTime &date)
{
    m_epochDate = date;
    Q_EMIT epochDateChanged();
}

void FakeIntegrationHandler::setCloudActive(bool active, const QString &failure)
{
    // On success the given reason is ignored. The reason is stored and signalled before the active
    // flag, so a listener to isCloudActiveChanged finds the matching text.
    m_cloudLoginError = active ? QString() : failure;
    Q_EMIT cloudLoginErrorChanged();
    m_isCloudActive = active;
    Q_EMIT isCloudActiveChanged();
}

void FakeIntegrationHandler::signalCloud()
{
    Q_EMIT cloudServerChanged();
    Q_EMIT cloudLocationKeyChanged();
    Q_EMIT cloudUsernameChanged();
    Q_EMIT cloudPasswordChanged();
    Q_EMIT cloudUploadFrequencyDaysChanged();
}

// Leaves out the epoch date, which reset() and presetEpochDate() signal themselves.
void FakeIntegrationHandler::signalPolling()
{
    Q_EMIT prescriptionPollDelayMillisecChanged();
    Q_EMIT invoicePollDelayMillisecChanged();
    Q_EMIT prescriptionBufferMillisecChanged();
    Q_EMIT invoiceBufferMillisecChanged();
}

} // namespace tvtest
