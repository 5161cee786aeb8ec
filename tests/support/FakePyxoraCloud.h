#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace tvtest {

// The cloud analytics service on 127.0.0.1, behaving like the real one: a
// login with the account's name, password and location key hands out a new
// access token ("token-1", "token-2", ...); refresh swaps the current token
// for a new one and logout drops it; the other operations answer only a
// request whose "authorization" is "Bearer " and the current token, and 401
// otherwise. get-latest-upload answers the wanted uploads set by the test,
// upload-stream takes any body. Queued replies (enqueue) still come first,
// so a test scripts a 401, 403 or 500 for one request, and every request is
// recorded. The link's "PyxoraCloud/baseAddress" must hold address().
class FakePyxoraCloud : public FakeHttpServer
{
    Q_OBJECT
public:
    static inline const QString loginPath = QStringLiteral("/api/login");
    static inline const QString refreshPath = QStringLiteral("/api/refresh");
    static inline const QString logoutPath = QStringLiteral("/api/logout");
    static inline const QString latestUploadPath = QStringLiteral("/api/get-latest-upload");
    static inline const QString uploadPath = QStringLiteral("/api/upload-stream");
    static inline const QString hasDataAnalyticsPath = QStringLiteral("/api/has-data-analytics");

    explicit FakePyxoraCloud(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>".
    QString address() const;

    // Back to a fresh service: no token handed out yet (the next one is
    // "token-1"), nothing wanted, nothing recorded.
    void reset();

    // The one account that may log in.
    void setAccount(const QString &name, const QString &password, const QString &key);
    // The token handed out last; empty before the first login and after a
    // logout or expireToken.
    QString currentToken() const { return m_token; }
    // The current token stops working, as when it runs out.
    void expireToken() { m_token.clear(); }
    // What get-latest-upload answers; an empty array at first.
    void setPendingUploads(const QJsonArray &entries) { m_pending = entries; }
    void setHasDataAnalytics(bool has) { m_hasDataAnalytics = has; }

    // One wanted upload as the service lists it.
    static QJsonObject pendingUpload(const QString &dataSource, const QString &from, const QString &to,
                                     bool initialUpload, const QString &token);
    // A recorded answer of the service (tests/data/pyxora/<name>.json);
    // empty when there is none.
    static QByteArray fixture(const QString &name);

    // The recorded requests to one path, in order.
    QList<Request> requestsTo(const QString &path) const;

private:
    Reply login(const Request &request);
    // Empty when the request carries the current token, else the refusal.
    std::optional<Reply> refusal(const Request &request) const;
    Reply newToken();

    QString m_name;
    QString m_password;
    QString m_key;
    QString m_token;
    int m_issued = 0;
    QJsonArray m_pending;
    bool m_hasDataAnalytics = true;
};

} // namespace tvtest
