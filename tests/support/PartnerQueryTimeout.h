#pragma once

#include "backend/odbc/QueryTimeout.h"
#include "partners/dbframe/PollWorker.h"

#include <QScopeGuard>

#include <chrono>

namespace tvtest {

// The partners' statement time-out, and with it how long a poll waits for
// its worker to start or to come back from the driver, shortened until the
// guard goes; the default then holds again.
[[nodiscard]] inline auto partnerQueryTimeout(std::chrono::seconds timeout)
{
    dbframe::PollWorker::setQueryTimeout(timeout);
    return qScopeGuard([] { dbframe::PollWorker::setQueryTimeout(odbc::defaultQueryTimeout); });
}

} // namespace tvtest
