#pragma once

#include <QObject>
#include <QString>

namespace FredDispensePlus {

// What every request of the Fred NXT client shares: where the cloud is, the
// partner's API-management keys, the request time-out and the retry limit.
// A configuration never changes; a new one is a new General, and objects
// made with the old one keep it.
class General : public QObject
{
    Q_OBJECT
public:
    General(const QString &medicationManagementBaseUrl, const QString &medicationManagementKey,
            const QString &tpiBaseUrl, const QString &subscriptionKey, const QString &bearerToken, int timeout,
            int maxRetries);

    QString medicationManagementBaseUrl() const { return m_medicationManagementBaseUrl; }
    QString medicationManagementKey() const { return m_medicationManagementKey; }
    QString tpiBaseUrl() const { return m_tpiBaseUrl; }
    QString subscriptionKey() const { return m_subscriptionKey; }
    int timeout() const { return m_timeout; } // milliseconds, for the whole of one request
    int maxRetries() const { return m_maxRetries; } // re-sends after HTTP 401
    const QString &bearerToken() const { return m_bearerToken; }

private:
    QString m_medicationManagementBaseUrl;
    QString m_medicationManagementKey;
    QString m_tpiBaseUrl;
    QString m_subscriptionKey;
    int m_timeout;
    int m_maxRetries;
    QString m_bearerToken;
};

} // namespace FredDispensePlus
