#pragma once

#include "integration/handler/IntegrationHandler.h"

namespace tvtest {

// Ends what the integration handler started of the analytics service as the
// program does on its way out, so that nothing the link still has queued
// runs against a later test's service. Call it while the event loop still
// runs the link's timers.
inline void retireAnalyticsService()
{
    PyxoraCloud::retireAnalyticsLink();
}

} // namespace tvtest
