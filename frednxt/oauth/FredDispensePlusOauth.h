#pragma once

#include "cloud/runtime/OauthCode.h"
#include "cloud/runtime/OauthCredentials.h"
#include "cloud/runtime/OauthImplicit.h"
#include "cloud/runtime/OauthPassword.h"
#include "cloud/runtime/OauthToken.h"
#include "cloud/runtime/ReplyServer.h"

// The Fred client's OAuth helpers are the generator's common ones, which the
// cloud clients share: the same token store, flows and loopback reply server
// under the names the Fred client's code uses.
namespace FredDispensePlus {
using OauthToken = restruntime::OauthToken;
using OauthBase = restruntime::OauthBase;
using OauthCode = restruntime::OauthCode;
using OauthImplicit = restruntime::OauthImplicit;
using OauthCredentials = restruntime::OauthCredentials;
using OauthPassword = restruntime::OauthPassword;
using ReplyServer = restruntime::ReplyServer;
} // namespace FredDispensePlus
