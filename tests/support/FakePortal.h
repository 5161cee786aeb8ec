#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <optional>

namespace tvtest {

// The portal's OAuth endpoints on 127.0.0.1. The token endpoint answers only
// what the test scripts (enqueueToken, one reply per request in order; 404
// once they are used up) and records every JSON body it receives; the
// authorisation page is never fetched, its address is only handed to the
// browser.
class FakePortal : public FakeHttpServer
{
    Q_OBJECT
public:
    static inline const QString tokenPath = QStringLiteral("/oauth/token");
    static inline const QString authorizationPath = QStringLiteral("/oauth/authorize");

    explicit FakePortal(QObject *parent = nullptr);

    QUrl tokenUrl() const;
    QUrl authorizationUrl() const;

    void enqueueToken(const Reply &reply) { m_tokenReplies.enqueue(reply); }
    // Forgets the replies not used yet and the recorded requests, so one
    // test's leftovers do not answer the next one.
    void reset();

    // The JSON bodies that reached the token endpoint, in order; a body that
    // is not a JSON object gives an empty object.
    QList<QJsonObject> tokenRequests() const;
    // The raw requests to the token endpoint (headers, body as sent).
    QList<Request> rawTokenRequests() const;

    // A token reply as the portal sends it; a key whose value is not given
    // is left out.
    static Reply tokens(const QString &accessToken, const std::optional<QString> &refreshToken,
                        std::optional<qint64> expiresIn, const QString &tokenType = QStringLiteral("Bearer"));
    // The portal's error form: {"error": {"code": code, "message": message}}.
    static Reply error(int status, int code, const QString &message);
    // Any body, as it is, with a status.
    static Reply raw(int status, const QByteArray &body, const QByteArray &contentType = "application/json");

private:
    QQueue<Reply> m_tokenReplies;
};

} // namespace tvtest
