#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

// Asks Windows PowerShell whether the 32-bit Visual FoxPro ODBC driver is
// installed. Blocks the calling thread until the program ends or the time
// is up; a program still running then is killed.
class FoxProDriverProbe
{
public:
    // "-Command", "Get-OdbcDsn -DriverName 'Microsoft Visual FoxPro Driver'"
    static QStringList arguments();
    // True only when what the program wrote to its standard output names
    // "Microsoft Visual FoxPro Driver" and "32-bit"; a program that cannot
    // start, fails or says nothing gives false.
    static bool run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout);
};
