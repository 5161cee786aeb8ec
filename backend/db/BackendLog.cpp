/*
 * Writes the progress of backend operations to one logging category: start and finish at debug
 * level, giving up at warning level.
 */
#include "backend/db/BackendLog.h"

Q_LOGGING_CATEGORY(lcBackend, "tv.backend")

namespace db::log {

const QString poolExec = QStringLiteral(" -> %1").arg(QStringLiteral("DBPoolExecutor::exec"));
const QString poolWorker = QStringLiteral(" -> %1").arg(QStringLiteral("DBPoolExecutor::_exec"));
const QString restExec = QStringLiteral(" -> %1").arg(QStringLiteral("RestExecutor::exec"));

void started(const QString &name)
{
    qCDebug(lcBackend).noquote() << name << "Started";
}

void gaveUp(const QString &name, const QString &reason)
{
    qCWarning(lcBackend).noquote() << name << reason;
}

void finished(const QString &name, const QJsonArray &result)
{
    qCDebug(lcBackend).noquote() << name << "Finished #Entries:" << result.size();
}

// For an object the size counts its top-level keys, so a nested array or object adds one however
// much it holds.
void finished(const QString &name, const QJsonObject &result)
{
    qCDebug(lcBackend).noquote() << name << "Finished #Entries:" << result.size();
}

} // namespace db::log
