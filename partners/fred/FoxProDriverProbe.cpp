/*
 * Starts a given program, waits a bounded time and searches its standard output for the driver's
 * name and bitness; the exit code plays no part.
 */
#include "partners/fred/FoxProDriverProbe.h"

#include <QProcess>

QStringList FoxProDriverProbe::arguments()
{
    return {QStringLiteral("-Command"), QStringLiteral("Get-OdbcDsn -DriverName 'Microsoft Visual FoxPro Driver'")};
}

bool FoxProDriverProbe::run(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout)
{
    QString output;
    {
        QProcess process;
        process.start(program, arguments, QIODevice::ReadWrite);
        process.waitForFinished(int(timeout.count()));
        // After a time-out this still reads what has arrived so far.
        output = QString::fromUtf8(process.readAllStandardOutput());
        // Leaving the scope kills a program that is still running.
    }
    return output.contains(QLatin1String("Microsoft Visual FoxPro Driver")) && output.contains(QLatin1String("32-bit"));
}
