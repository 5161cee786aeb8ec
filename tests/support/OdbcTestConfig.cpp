/*
 * Builds a temporary folder with an empty odbc.ini and an odbcinst.ini, then points unixODBC at it
 * through environment variables of the whole process. The object has to live as long as ODBC is
 * used, since the folder goes with it.
 */
#include "tests/support/OdbcTestConfig.h"

#include <QDir>
#include <QFile>

namespace tvtest {

OdbcTestConfig::OdbcTestConfig()
    : m_dir(QDir::tempPath() + QStringLiteral("/tv-odbc-XXXXXX"))
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    QFile odbcIni(m_dir.filePath(QStringLiteral("odbc.ini")));
    if (!odbcIni.open(QIODevice::WriteOnly)) {
        m_error = odbcIni.errorString();
        return;
    }
    odbcIni.close();
    // The environment is left as it was unless the driver file could be written.
    if (!reset())
        return;
    qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
    qputenv("ODBCINSTINI", "odbcinst.ini");
    // An inherited ODBCINI would still name a data source file outside this folder.
    qunsetenv("ODBCINI");
}

bool OdbcTestConfig::isValid() const
{
    // m_error is not cleared by later successes, so a failed addDriver() or reset() also makes
    // this false from then on.
    return m_dir.isValid() && m_error.isEmpty();
}

QString OdbcTestConfig::errorString() const
{
    return m_error;
}

QString OdbcTestConfig::directory() const
{
    return m_dir.path();
}

QString OdbcTestConfig::odbcinstPath() const
{
    return m_dir.filePath(QStringLiteral("odbcinst.ini"));
}

QString OdbcTestConfig::driverLibrary(const QString &fileName)
{
    // The first folder that holds the file wins.
    for (const QString &dir : {QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc"),
                               QStringLiteral("/usr/lib/aarch64-linux-gnu/odbc"),
                               QStringLiteral("/usr/lib/odbc")}) {
        const QString path = dir + QLatin1Char('/') + fileName;
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QString OdbcTestConfig::postgresDriverPath()
{
    return driverLibrary(QStringLiteral("psqlodbcw.so"));
}

bool OdbcTestConfig::reset()
{
    const QString driver = postgresDriverPath();
    if (driver.isEmpty()) {
        m_error = QStringLiteral("psqlODBC (psqlodbcw.so) is not installed");
        return false;
    }
    QFile file(odbcinstPath());
    // Truncating drops the sections that addDriver() appended.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_error = file.errorString();
        return false;
    }
    file.write(QStringLiteral("[%1]\nDescription=PostgreSQL ODBC driver for tests\nDriver=%2\n"
                              "Debug=0\nCommLog=0\n\n")
                   .arg(postgresDriverName(), driver)
                   .toUtf8());
    return true;
}

bool OdbcTestConfig::addDriver(const QString &name, const QString &driverPath)
{
    QFile file(odbcinstPath());
    if (!file.open(QIODevice::Append)) {
        m_error = file.errorString();
        return false;
    }
    // The blank line at the end separates this section from the next one appended.
    file.write(QStringLiteral("[%1]\nDriver=%2\nDebug=0\nCommLog=0\n\n").arg(name, driverPath).toUtf8());
    return true;
}

} // namespace tvtest
