#include "backend/odbc/OdbcDriverCatalogue.h"

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QByteArray>
#include <QMutex>
#include <QStringList>

#include <odbcinst.h>
#endif

#ifdef Q_OS_WIN

QString OdbcDriverCatalogue::driverValue(const QString &driverName)
{
    // Read only: nothing here ever calls setValue, so the key is never made.
    const QSettings drivers(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI\\ODBC Drivers"),
                            QSettings::NativeFormat);
    return drivers.value(driverName).toString();
}

#else

namespace {

// unixODBC remembers the catalogue's folder in unguarded statics on its first
// look-up; the agent's own threads at least never race each other there.
QMutex installerMutex;

QStringList installedDrivers()
{
    // SQLGetInstalledDrivers reads odbcinst.ini afresh on every call (it does
    // not go through the 20-second cache of SQLGetPrivateProfileString), so a
    // catalogue rewritten a moment ago is seen at once. Which folder and file
    // it reads is fixed by unixODBC at its first look-up in the process from
    // ODBCSYSINI/ODBCINSTINI; changing those variables later has no effect.
    QByteArray buffer(0xFFFF, '\0');
    WORD used = 0;
    {
        const QMutexLocker lock(&installerMutex);
        if (!SQLGetInstalledDrivers(buffer.data(), WORD(buffer.size()), &used))
            return {}; // no readable odbcinst.ini: nothing is installed
    }
    // Names separated by NULs; a list that filled the buffer may end in a
    // partial name, which then matches nothing.
    QStringList names;
    for (const QByteArray &name : buffer.left(used).split('\0')) {
        if (!name.isEmpty())
            names.append(QString::fromLocal8Bit(name));
    }
    return names;
}

} // namespace

QString OdbcDriverCatalogue::driverValue(const QString &driverName)
{
    if (driverName.isEmpty())
        return {};
    return installedDrivers().contains(driverName, Qt::CaseInsensitive) ? installedValue() : QString();
}

#endif

QString OdbcDriverCatalogue::chooseSqlServerDriver(const std::function<QString(const QString &)> &driverValue)
{
    QString chosen = legacySqlServerDriver();
    for (int version = firstSqlServerDriverVersion; version <= lastSqlServerDriverVersion; ++version) {
        const QString name = sqlServerDriverName(version);
        if (driverValue(name) == installedValue())
            chosen = name;
    }
    return chosen;
}

QString OdbcDriverCatalogue::sqlServerDriver()
{
    return chooseSqlServerDriver(&OdbcDriverCatalogue::driverValue);
}
