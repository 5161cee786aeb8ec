#pragma once

#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <memory>

namespace db::rest {

// The one network access manager of the cloud register backend; it lets
// every request use HTTP/2 where the server offers it.
class NetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    // Fixes the base URL, the server description and the request time-out
    // (setting "dbtimeout", 60000 ms by default) and makes a new manager.
    // A replaced manager is kept until no request that may use it is left.
    static void initialise(const QString &baseUrl);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

// Set by initialise; read for every request.
extern QString baseUrl;
extern QString serverDescription;
extern quint32 requestTimeout; // milliseconds; 0: no time limit
// Beside the time-out, which restarts whenever the reply makes progress:
// how long a posting may take in all (five minutes), and the most its
// reply may hold (64 MB). Not touched by initialise; tests lower them.
extern std::chrono::milliseconds requestDeadline;
extern qint64 maxReplyBytes;
extern std::unique_ptr<NetworkAccessManager> networkAccessManager;

} // namespace db::rest
