#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tvtest {

// Stands in for the program's IntegrationHandler as QML sees it (the context
// object "IntegrationHandler"): the settings properties, their signals and
// the two cloud invokables, with the handler's own rules (a poll-delay or
// epoch write always stores, signals and, for a delay, restarts its timer; a
// buffer write of the unchanged value does nothing; setCloudParameters
// stores the five values and signals each). Every write and call is logged
// in `calls`, in order, even one that changes nothing, so a test sees what a
// document asked for. The login outcome is the test's: setCloudActive.
class FakeIntegrationHandler : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cloudServer READ cloudServer NOTIFY cloudServerChanged)
    Q_PROPERTY(QString cloudLocationKey READ cloudLocationKey NOTIFY cloudLocationKeyChanged)
    Q_PROPERTY(QString cloudUsername READ cloudUsername NOTIFY cloudUsernameChanged)
    Q_PROPERTY(QString cloudPassword READ cloudPassword NOTIFY cloudPasswordChanged)
    Q_PROPERTY(int cloudUploadFrequencyDays READ cloudUploadFrequencyDays NOTIFY cloudUploadFrequencyDaysChanged)
    Q_PROPERTY(bool isCloudActive READ isCloudActive NOTIFY isCloudActiveChanged)
    Q_PROPERTY(QString cloudLoginError READ cloudLoginError NOTIFY cloudLoginErrorChanged)
    Q_PROPERTY(int prescriptionPollDelayMillisec READ prescriptionPollDelayMillisec WRITE
                   setPrescriptionPollDelayMillisec NOTIFY prescriptionPollDelayMillisecChanged)
    Q_PROPERTY(int invoicePollDelayMillisec READ invoicePollDelayMillisec WRITE setInvoicePollDelayMillisec NOTIFY
                   invoicePollDelayMillisecChanged)
    Q_PROPERTY(QDateTime epochDate READ epochDate WRITE setEpochDate NOTIFY epochDateChanged)
    Q_PROPERTY(int prescriptionBufferMillisec READ prescriptionBufferMillisec WRITE setPrescriptionBufferMillisec
                   NOTIFY prescriptionBufferMillisecChanged)
    Q_PROPERTY(int invoiceBufferMillisec READ invoiceBufferMillisec WRITE setInvoiceBufferMillisec NOTIFY
                   invoiceBufferMillisecChanged)
    // What was written or called since the last reset, one entry each:
    // "epochDate=2024-03-15T00:00:00" (local time, or "invalid"),
    // "prescriptionPollDelayMillisec=120000", ...,
    // "setCloudParameters(server|key|user|password|7)", "initiateManualUpload()".
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    // How often each poll timer was restarted by a delay write.
    Q_PROPERTY(int prescriptionTimerRestarts READ prescriptionTimerRestarts NOTIFY callsChanged)
    Q_PROPERTY(int invoiceTimerRestarts READ invoiceTimerRestarts NOTIFY callsChanged)

public:
    explicit FakeIntegrationHandler(QObject *parent = nullptr);

    QString cloudServer() const { return m_cloudServer; }
    QString cloudLocationKey() const { return m_cloudLocationKey; }
    QString cloudUsername() const { return m_cloudUsername; }
    QString cloudPassword() const { return m_cloudPassword; }
    int cloudUploadFrequencyDays() const { return m_cloudUploadFrequencyDays; }
    bool isCloudActive() const { return m_isCloudActive; }
    QString cloudLoginError() const { return m_cloudLoginError; }
    int prescriptionPollDelayMillisec() const { return m_prescriptionPollDelayMillisec; }
    int invoicePollDelayMillisec() const { return m_invoicePollDelayMillisec; }
    QDateTime epochDate() const { return m_epochDate; }
    int prescriptionBufferMillisec() const { return m_prescriptionBufferMillisec; }
    int invoiceBufferMillisec() const { return m_invoiceBufferMillisec; }
    QStringList calls() const { return m_calls; }
    int prescriptionTimerRestarts() const { return m_prescriptionTimerRestarts; }
    int invoiceTimerRestarts() const { return m_invoiceTimerRestarts; }

    void setPrescriptionPollDelayMillisec(int delay);
    void setInvoicePollDelayMillisec(int delay);
    void setEpochDate(const QDateTime &date);
    void setPrescriptionBufferMillisec(int buffer);
    void setInvoiceBufferMillisec(int buffer);

    Q_INVOKABLE void setCloudParameters(const QString &cloudServer, const QString &cloudLocationKey,
                                        const QString &cloudUsername, const QString &cloudPassword,
                                        int cloudUploadFrequencyDays);
    Q_INVOKABLE void initiateManualUpload();

    // For the test, not logged: the program's defaults again (delays 120000
    // and 900000, buffers 0, no epoch, no cloud account, an interval of 7
    // days, the cloud inactive), nothing logged, every property signalled.
    Q_INVOKABLE void reset();
    // Stored values as a pharmacy may already have them; each property signals.
    Q_INVOKABLE void presetCloud(const QString &server, const QString &key, const QString &user,
                                 const QString &password, int days);
    Q_INVOKABLE void presetPolling(int prescriptionDelay, int invoiceDelay, int prescriptionBuffer,
                                   int invoiceBuffer);
    Q_INVOKABLE void presetEpochDate(const QDateTime &date);
    // The outcome of a cloud login, as the analytics link reports it: a
    // failure with its reason (a success clears the reason).
    Q_INVOKABLE void setCloudActive(bool active, const QString &failure = QString());

Q_SIGNALS:
    // The analytics reports; tests emit them.
    void fileTransferStatusUpdate(int status, const QString &dispenseName, const QString &fileType);
    void prescriptionPollDelayMillisecChanged();
    void invoicePollDelayMillisecChanged();
    void epochDateChanged();
    void prescriptionBufferMillisecChanged();
    void invoiceBufferMillisecChanged();
    void cloudServerChanged();
    void cloudLocationKeyChanged();
    void cloudUsernameChanged();
    void cloudPasswordChanged();
    void cloudUploadFrequencyDaysChanged();
    void isCloudActiveChanged();
    void cloudLoginErrorChanged();
    void callsChanged();

private:
    void log(const QString &call);
    void signalCloud();
    void signalPolling();

    QString m_cloudServer;
    QString m_cloudLocationKey;
    QString m_cloudUsername;
    QString m_cloudPassword;
    int m_cloudUploadFrequencyDays = 7;
    bool m_isCloudActive = false;
    QString m_cloudLoginError;
    int m_prescriptionPollDelayMillisec = 120000;
    int m_invoicePollDelayMillisec = 900000;
    QDateTime m_epochDate;
    int m_prescriptionBufferMillisec = 0;
    int m_invoiceBufferMillisec = 0;
    QStringList m_calls;
    int m_prescriptionTimerRestarts = 0;
    int m_invoiceTimerRestarts = 0;
};

} // namespace tvtest
