#pragma once

#include "cloud/pyxora/PYXC_AuthenticationApi.h"
#include "cloud/pyxora/PYXC_UploadApi.h"

// Each request of the analytics link runs on a generated API object of its
// own, built here when the request's job runs: the time-out, the cap on
// its reply and the server from the process-wide values, the API key "authorization" ("Bearer " and
// the token) and the header "version" from the current login state - so a
// log-in that ran earlier in the queue is already in the token. The caller
// owns the object.
namespace PyxoraCloud {

PYXC_AuthenticationApi *makeAuthenticationApi();
PYXC_UploadApi *makeUploadApi();

} // namespace PyxoraCloud
