// Coverage-guided fuzzing of the portal sign-in's reading of the token
// endpoint's reply: a grant, a refresh, and the error body of a refused
// request. The input is the endpoint's whole reply (status line, headers,
// body; a bare body is a 200 reply), given to the code exchange and then to
// the refresh. Besides crashing, hanging or tripping a sanitizer, the run
// fails when an exchange is not announced exactly once, a failed status
// passes as a grant, a grant carries no bearer token, or a refusal comes
// without a kind and a text.
#include "app/signin/PortalOAuth.h"

#include "tests/support/AnsweringManager.h"
#include "tests/support/FuzzApplication.h"

#include <QCoro/QCoroTask>
#include <QTimeZone>

#include <cstdint>
#include <cstdlib>

namespace {

void check(const PortalSecrets &secrets, const TokenRequestError &error, int status)
{
    if (error.kind == TokenRequestError::None) {
        if (status >= 400 || !secrets.accessToken.startsWith(QLatin1StringView("Bearer "))
            || secrets.accessToken.size() == 7 || !error.message.isEmpty())
            std::abort();
        return;
    }
    if (error.kind < TokenRequestError::Transport || error.kind > TokenRequestError::Client || error.message.isEmpty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tvtest::startFuzzApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto answer =
        tvtest::CannedAnswer::fromHttp(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    tvtest::AnsweringManager manager([&answer](const QNetworkRequest &) { return answer; });
    PortalOAuth oauth(&manager, {QUrl(QStringLiteral("https://portal.invalid/auth")),
                                 QUrl(QStringLiteral("https://portal.invalid/token")), QStringLiteral("agent"),
                                 QStringLiteral("https://portal.invalid/code"), QString()});
    const QDateTime now(QDate(2026, 3, 4), QTime(9, 30), QTimeZone::UTC);
    oauth.setClock([now] { return now; });
    int announced = 0;
    QObject::connect(&oauth, &PortalOAuth::granted, [&](const PortalSecrets &secrets, const TokenRequestError &error) {
        ++announced;
        check(secrets, error, answer.status);
    });

    oauth.grant();
    const bool granted = QCoro::waitFor(oauth.requestAccessToken(QStringLiteral("c0de")));
    if (announced != 1 || granted != oauth.secrets().accessToken.startsWith(QLatin1StringView("Bearer ")))
        std::abort();
    QCoro::waitFor(oauth.refreshAccessToken());
    if (announced != 2)
        std::abort();
    if (oauth.isChecking() && (oauth.checkInterval() <= std::chrono::milliseconds(0)
                               || oauth.checkInterval() > PortalOAuth::defaultLongestCheckInterval))
        std::abort();
    return 0;
}
