// Coverage-guided fuzzing of the reading of a backend profiles document, which
// decides every address of the cloud the agent talks to and signs in at. It
// comes from the maker's configuration service, or from whatever answers at
// an address a user or a deployment configured. Besides crashing, hanging or
// tripping a sanitizer, the run fails when a profile of another group is
// picked, an error other than the two known ones is given, the document
// reads differently once its JSON is written out again, or an address that
// passes the check reaches another host or scheme once the path of a
// request is appended to it, as the clients do.
#include "app/signin/BackendProfile.h"

#include "tests/support/FuzzJson.h"

#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

// Whether a request under `address` goes where the address itself points.
bool keepsItsPlace(const QString &address)
{
    if (address.isEmpty())
        return true;
    const QUrl base(address);
    const QUrl request(address + QStringLiteral("/incoming/prescriptions"));
    return base.scheme().compare(request.scheme(), Qt::CaseInsensitive) == 0 && base.host() == request.host()
           && base.port() == request.port();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray document(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &group : {QStringLiteral("production"), QStringLiteral("STAGING")}) {
        const auto profile = px::selectBackendProfile(document, group);
        if (profile) {
            if (profile->serverGroup.compare(group, Qt::CaseInsensitive) != 0)
                std::abort();
            if (px::unsafeProfileAddress(*profile).isEmpty()) {
                const auto oauth = profile->oauth.value_or(px::BackendProfile::OAuth{});
                for (const QString &address : {profile->apiGatewayV1Url, profile->branticUrl, profile->integrationRpcUrl,
                                               oauth.accessTokenUrl, oauth.authorizationUrl}) {
                    if (!keepsItsPlace(address))
                        std::abort();
                }
            }
        } else if (profile.error() != QLatin1StringView("Invalid JSON")
                   && profile.error() != QLatin1StringView("ServerGroup not found")) {
            std::abort();
        }
        if (const auto rewritten = tvtest::rewrittenJson(document);
            rewritten && px::selectBackendProfile(*rewritten, group) != profile)
            std::abort();
    }
    return 0;
}
