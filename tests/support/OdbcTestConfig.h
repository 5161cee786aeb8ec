#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tvtest {

// A private unixODBC configuration for the test process (ODBCSYSINI points at
// it). It registers the PostgreSQL driver without its communication log, which
// would otherwise write into /tmp, and lets tests register further drivers.
class OdbcTestConfig
{
public:
    OdbcTestConfig();

    OdbcTestConfig(const OdbcTestConfig &) = delete;
    OdbcTestConfig &operator=(const OdbcTestConfig &) = delete;

    bool isValid() const;
    QString errorString() const;
    QString directory() const;
    QString odbcinstPath() const;

    static QString postgresDriverName() { return QStringLiteral("PostgreSQL Unicode"); }
    static QString postgresDriverPath(); // empty when psqlODBC is not installed
    // The path of an ODBC driver library in the system's driver folders;
    // empty when it is not installed.
    static QString driverLibrary(const QString &fileName);

    // Adds a driver section (name = Driver path) to the private odbcinst.ini.
    bool addDriver(const QString &name, const QString &driverPath);
    // Rewrites odbcinst.ini with only the PostgreSQL driver.
    bool reset();

private:
    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace tvtest
