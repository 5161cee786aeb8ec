/*
 * Points HOME, the XDG variables and the INI paths of QSettings at one temporary folder, which
 * goes away with the object. instance() gives other code the live object, or null before it is
 * made and after it is destroyed.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>

namespace tvtest {

TestEnvironment *TestEnvironment::s_instance = nullptr;

namespace {
void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}
}

TestEnvironment::TestEnvironment()
    : m_root(QDir::tempPath() + QStringLiteral("/tv-test-XXXXXX"))
{
    // Going on without the folder would let the test touch the user's real files, so the process
    // ends.
    if (!m_root.isValid()) {
        std::fprintf(stderr, "cannot create the test's private folder: %s\n", qPrintable(m_root.errorString()));
        std::abort();
    }
    const QString root = m_root.path();
    for (const char *sub : {"home", "config", "data", "cache", "runtime"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    // Owner only (0700), as the XDG rules demand of a runtime folder.
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    setEnv("HOME", root + QStringLiteral("/home"));
    setEnv("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    setEnv("XDG_DATA_HOME", root + QStringLiteral("/data"));
    setEnv("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    setEnv("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    // The system-wide settings scope must not leak into tests either.
    setEnv("XDG_CONFIG_DIRS", root + QStringLiteral("/config-system"));
    // setPath() has no effect on QSettings objects that exist already, so none may be opened
    // earlier.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root + QStringLiteral("/config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, root + QStringLiteral("/config-system"));
    s_instance = this;
}

TestEnvironment::~TestEnvironment()
{
    s_instance = nullptr;
}

TestEnvironment *TestEnvironment::instance()
{
    return s_instance;
}

QString TestEnvironment::root() const
{
    return m_root.path();
}

QString TestEnvironment::settingsFile() const
{
    return m_root.path() + QStringLiteral("/config/Tolvane Technology/Quellmark.ini");
}

QString TestEnvironment::appDataLocation() const
{
    // The result depends on the organisation and application names set at the time of the call.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

} // namespace tvtest
