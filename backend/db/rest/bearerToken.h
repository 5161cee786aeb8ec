#pragma once

#include <QString>

namespace db::rest {

// The portal access token with its "Bearer " scheme word, as the sign-in
// stores it; the application controller sets it, every posting reads it.
// Empty until the first sign-in. Never logged.
extern QString bearerToken;

} // namespace db::rest
