#pragma once

#include <QString>

// The Fred Office worker's connection record; the same three values as
// tip::SqlDatabaseConfig, copied into the worker by value.
struct SqlDatabaseConfig {
    QString connectionName;
    QString connectionString;
    QString connectOptions;
};
