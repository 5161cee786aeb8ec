#pragma once

#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"

namespace tvtest {

// Ends what the integration handler started of the analytics service, in the
// order the program ends it: the manager first, then the shared link, retired
// so that nothing it still has queued runs against a later test's service.
// Call it while the event loop still runs the link's timers.
inline void retireAnalyticsService()
{
    PyxoraCloud::currentIntegrationManager.reset();
    if (PyxoraCloud::sharedGeneral)
        PyxoraCloud::sharedGeneral->retire();
    PyxoraCloud::sharedGeneral.reset();
}

} // namespace tvtest
