/*
 * Builds request objects through one shared template, which reads the token and version once, so a
 * later log-in does not alter an object already made.
 */
#include "cloud/pyxora/ApiFactory.h"

#include "cloud/pyxora/General.h"
#include "cloud/pyxora/SharedState.h"

#include <QUrl>

namespace PyxoraCloud {

namespace {
template<typename Api>
Api *make()
{
    auto *api = new Api(requestTimeoutMs());
    api->setMaxResponseSize(maxReplyBytes);
    api->setNewServerForAllOperations(QUrl(baseAddress), QStringLiteral("PyxoraCloud HTTP server"), {});
    // Without a login state the key is still set, as "Bearer " with nothing after it, and the
    // version header is left out.
    const General *current = sharedGeneral.get();
    api->setApiKey(QStringLiteral("authorization"), QStringLiteral("Bearer ") + (current ? current->getToken() : QString()));
    if (current)
        api->addHeaders(QStringLiteral("version"), current->getVersion());
    return api;
}
} // namespace

PYXC_AuthenticationApi *makeAuthenticationApi()
{
    // Log-in, refresh and log-out answer with a token at most.
    auto *api = make<PYXC_AuthenticationApi>();
    // Must follow make, which has just set the general cap that this replaces.
    api->setMaxResponseSize(maxTokenReplyBytes);
    return api;
}

PYXC_UploadApi *makeUploadApi()
{
    return make<PYXC_UploadApi>();
}

} // namespace PyxoraCloud
