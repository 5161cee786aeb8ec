#pragma once

#include "integration/contract/tip/SqlDatabaseConfig.h"

#include <QString>

namespace dbframe {

// One partner's connection test: a count over a table that a working
// partner database never leaves empty, and the texts of its outcomes.
struct ConnectionTestTexts {
    QString query;
    QString prepareFailed;
    QString emptyTable;
    // Followed by the driver's error text.
    QString executeFailed = QStringLiteral("Test query failed, error: ");
};

struct ConnectionTestResult {
    bool passed = false;
    QString error; // empty when the test passed
};

// Opens the connection of the config on the calling thread, runs the count
// and closes and removes the connection again, on every outcome. The
// config's name must not be one a worker may be using at the same time.
class ConnectionTest
{
public:
    static ConnectionTestResult run(const tip::SqlDatabaseConfig &config, const ConnectionTestTexts &texts);
};

} // namespace dbframe
