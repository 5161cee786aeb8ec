#pragma once

#include "bench/BenchSupport.h"
#include "tests/support/PostgresRegister.h"

#include <QString>

#include <memory>
#include <vector>

// What the register benchmarks share: the scripts and invoices they queue
// and the bare loops they measure the agent against.
namespace tvbench {

// Queues every item through the register's routine over one open connection
// and one statement prepared once, the fastest the routine can be fed from
// this process; items per second. Ends the process on a database error.
double bareLoop(const std::vector<std::unique_ptr<IntegrationItem>> &items, const QString &connectionString);
// The same for invoices, through the register's invoice routine, each
// invoice's lines joined as the backend joins them.
double bareLoop(const std::vector<std::unique_ptr<IntegrationInvoiceItem>> &invoices, const QString &connectionString);

// Starts `server` and points the register backend at it (through the
// PostgreSQL adapter), with a fresh status and the backend's debug lines off;
// ends the process when the server cannot start.
void useThrowawayRegister(tvtest::PostgresRegister &server);

} // namespace tvbench
