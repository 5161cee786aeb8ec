#pragma once

#include "minfos/soap/wsdl_ScriptService.h"

// The generator names every class of a data-contract namespace after the
// namespace's prefix in the WSDL ("Q4__Script", "Q2__ArrayOfint"); the
// integration uses the contracts' own names. Aliases, not renames: a class
// called Script inside the namespace Script could not be generated.
namespace Script {
using ArrayOfint = Q2__ArrayOfint;
using ArrayOfstring = Q2__ArrayOfstring;
using ArrayOfScript = Q4__ArrayOfScript;
using ArrayOfScriptIdentifier = Q4__ArrayOfScriptIdentifier;
using GetScriptsRequest = Q4__GetScriptsRequest;
using SafetyNetNDayRuleScript = Q4__SafetyNetNDayRuleScript;
using Script = Q4__Script;
using ScriptIdentifier = Q4__ScriptIdentifier;
using SearchForScriptsByDispenseDateRequest = Q4__SearchForScriptsByDispenseDateRequest;
} // namespace Script
