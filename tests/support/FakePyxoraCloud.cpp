/*
 * Simulates a cloud service with one account and one live access token. Login compares the posted
 * JSON with the account and issues a token; the other handlers first pass the request through
 * refusal(), which compares its header with m_token, and answer only when that returns nothing.
 * Login and refresh both end in newToken(), so the token, the counter and the settable answers are
 * the state that the handlers share.
 */
#include "tests/support/FakePyxoraCloud.h"

#include <QFile>
#include <QJsonDocument>

namespace tvtest {

FakePyxoraCloud::FakePyxoraCloud(QObject *parent)
    : FakeHttpServer(parent)
{
    setHandler("POST", loginPath, [this](const Request &request) { return login(request); });
    setHandler("POST", refreshPath, [this](const Request &request) {
        // The check has to run before newToken(), which overwrites the token the request is
        // compared with.
        if (auto refused = refusal(request))
            return *refused;
        return newToken();
    });
    setHandler("POST", logoutPath, [this](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        // With the token empty, refusal() turns away further requests until the next login, a
        // second logout included.
        m_token.clear();
        return Reply{200, "Logged out", "text/plain"};
    });
    setHandler("POST", latestUploadPath, [this](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        return Reply{200, QJsonDocument(m_pending).toJson(QJsonDocument::Compact)};
    });
    setHandler("POST", uploadPath, [this](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        return Reply{200, R"({"message":"Upload received"})"};
    });
    setHandler("POST", hasDataAnalyticsPath, [this](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        return Reply{200, m_hasDataAnalytics ? "true" : "false", "text/plain"};
    });
}

QString FakePyxoraCloud::address() const
{
    return baseUrl().toString();
}

void FakePyxoraCloud::reset()
{
    // The account from setAccount is kept, so a test can log in again without setting it.
    m_token.clear();
    m_issued = 0;
    m_pending = QJsonArray();
    m_hasDataAnalytics = true;
    clearRequests();
}

void FakePyxoraCloud::setAccount(const QString &name, const QString &password, const QString &key)
{
    m_name = name;
    m_password = password;
    m_key = key;
}

FakeHttpServer::Reply FakePyxoraCloud::login(const Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // A missing JSON field reads as an empty string. Without the check on m_name, a body such as
    // {} would match all three fields before an account is set.
    const bool known = !m_name.isEmpty() && body.value(QStringLiteral("name")).toString() == m_name
                       && body.value(QStringLiteral("password")).toString() == m_password
                       && body.value(QStringLiteral("key")).toString() == m_key;
    if (!known)
        return Reply{401, R"({"message":"Invalid credentials"})"};
    return newToken();
}

std::optional<FakeHttpServer::Reply> FakePyxoraCloud::refusal(const Request &request) const
{
    // Without the empty check, a header holding just "Bearer " and no token would match after a
    // logout.
    if (!m_token.isEmpty() && request.header("authorization") == "Bearer " + m_token.toUtf8())
        return std::nullopt;
    return Reply{401, R"({"message":"Unauthenticated."})"};
}

FakeHttpServer::Reply FakePyxoraCloud::newToken()
{
    // There is a single token slot, so issuing "token-2" makes "token-1" stop working at once. The
    // counter is raised before use and is not lowered by a logout, so a token string does not come
    // back until reset().
    m_token = QStringLiteral("token-%1").arg(++m_issued);
    const QJsonObject reply{
        {QStringLiteral("access_token"), m_token},
        {QStringLiteral("first_name"), QStringLiteral("Robin")},
        {QStringLiteral("last_name"), QStringLiteral("Chemist")},
        {QStringLiteral("postcode"), QStringLiteral("4000")},
        {QStringLiteral("modules"),
         QJsonArray{QJsonObject{{QStringLiteral("uuid"), QStringLiteral("6f1c0d2e-0000-4000-8000-000000000001")},
                                {QStringLiteral("name"), QStringLiteral("Analytics")},
                                {QStringLiteral("active"), true}}}},
    };
    return Reply{200, QJsonDocument(reply).toJson(QJsonDocument::Compact)};
}

QJsonObject FakePyxoraCloud::pendingUpload(const QString &dataSource, const QString &from, const QString &to,
                                           bool initialUpload, const QString &token)
{
    return QJsonObject{
        {QStringLiteral("data_source"), dataSource},
        {QStringLiteral("update_request"), QJsonObject{{QStringLiteral("from"), from}, {QStringLiteral("to"), to}}},
        {QStringLiteral("initial_upload"), initialUpload},
        {QStringLiteral("last_updated"), QStringLiteral("2024-04-30T00:00:00.000Z")},
        {QStringLiteral("token"), token},
    };
}

QByteArray FakePyxoraCloud::fixture(const QString &name)
{
    // The ":/" prefix reads from the Qt resources built into the program, so the result does not
    // depend on the working directory: "login" opens :/tvtest/pyxora/login.json.
    QFile file(QStringLiteral(":/tvtest/pyxora/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<FakeHttpServer::Request> FakePyxoraCloud::requestsTo(const QString &path) const
{
    QList<Request> found;
    const QList<Request> all = requests();
    for (const Request &request : all)
        if (request.path == path)
            found.append(request);
    return found;
}

} // namespace tvtest
