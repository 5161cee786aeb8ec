#pragma once

#include <QString>

#include <functional>

// The machine's list of installed ODBC drivers, and the choice of the SQL
// Server driver that connection strings name.
class OdbcDriverCatalogue
{
public:
    // The value the machine's driver list holds for the driver, or an empty
    // text when the driver is not listed. Names match without regard to case,
    // as both the Windows registry and unixODBC look them up.
    //  - Windows: the value under HKLM\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers
    //    (an installed driver reads "Installed").
    //  - Elsewhere: "Installed" when unixODBC's driver manager lists the driver
    //    (odbcinst.ini, where ODBCSYSINI/ODBCINSTINI point).
    static QString driverValue(const QString &driverName);

    // The newest Microsoft SQL Server driver installed: the highest
    // "ODBC Driver N for SQL Server" (N = 11..29) whose value is exactly
    // "Installed", else the legacy "SQL Server" that every Windows ships.
    static QString sqlServerDriver();

    // The choice rule on its own, with the lookup it asks: every name is asked
    // in ascending order and each match replaces the previous one.
    static QString chooseSqlServerDriver(const std::function<QString(const QString &)> &driverValue);

    static QString installedValue() { return QStringLiteral("Installed"); }
    static QString legacySqlServerDriver() { return QStringLiteral("SQL Server"); }
    static QString sqlServerDriverName(int version)
    {
        return QStringLiteral("ODBC Driver %1 for SQL Server").arg(version);
    }

    // The driver versions the choice considers. Versions from 30 on are not
    // trusted until the agent has been tried against them.
    static constexpr int firstSqlServerDriverVersion = 11;
    static constexpr int lastSqlServerDriverVersion = 29;
};
