/*
 * Plays the token side of an OAuth portal from a queue of replies filled in advance. The
 * constructor hooks one POST handler into the base server, and each call to it takes the oldest
 * queued reply. The static builders make those replies and end in raw(), while the request getters
 * filter what the base server recorded.
 */
#include "tests/support/FakePortal.h"

#include <QJsonDocument>

namespace tvtest {

FakePortal::FakePortal(QObject *parent)
    : FakeHttpServer(parent)
{
    setHandler("POST", tokenPath, [this](const Request &) {
        // The empty check comes first because a QQueue must not be dequeued when empty.
        return m_tokenReplies.isEmpty() ? raw(404, "not scripted", "text/plain") : m_tokenReplies.dequeue();
    });
}

void FakePortal::reset()
{
    m_tokenReplies.clear();
    clearRequests();
}

QUrl FakePortal::tokenUrl() const
{
    return baseUrl().resolved(QUrl(tokenPath));
}

QUrl FakePortal::authorizationUrl() const
{
    return baseUrl().resolved(QUrl(authorizationPath));
}

QList<FakeHttpServer::Request> FakePortal::rawTokenRequests() const
{
    QList<Request> result;
    for (const Request &request : requests())
        if (request.method == "POST" && request.path == tokenPath)
            result << request;
    return result;
}

QList<QJsonObject> FakePortal::tokenRequests() const
{
    QList<QJsonObject> result;
    // One object per raw request, so an index means the same request in both lists.
    for (const Request &request : rawTokenRequests())
        result << QJsonDocument::fromJson(request.body).object();
    return result;
}

FakeHttpServer::Reply FakePortal::tokens(const QString &accessToken, const std::optional<QString> &refreshToken,
                                         std::optional<qint64> expiresIn, const QString &tokenType)
{
    QJsonObject body{{QStringLiteral("access_token"), accessToken}, {QStringLiteral("token_type"), tokenType}};
    // Presence decides, not content: an empty string is still sent as "".
    if (refreshToken)
        body.insert(QStringLiteral("refresh_token"), *refreshToken);
    if (expiresIn)
        body.insert(QStringLiteral("expires_in"), *expiresIn);
    return raw(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeHttpServer::Reply FakePortal::error(int status, int code, const QString &message)
{
    const QJsonObject body{
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    return raw(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeHttpServer::Reply FakePortal::raw(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

} // namespace tvtest
