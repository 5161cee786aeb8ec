#pragma once

#include "integration/records/IntegrationItem.h"

#include <QString>

#include <memory>
#include <vector>

// What the register benchmarks share: the scripts they queue and the bare
// loop they measure the agent against.
namespace tvbench {

// `count` distinct scripts, every field filled.
std::vector<std::unique_ptr<IntegrationItem>> makeItems(int count);

// Queues every item through the register's routine over one open connection
// and one statement prepared once, the fastest the routine can be fed from
// this process; items per second. Ends the process on a database error.
double bareLoop(const std::vector<std::unique_ptr<IntegrationItem>> &items, const QString &connectionString);

// The median of the values.
double median(std::vector<double> values);

} // namespace tvbench
