/*
 * Keeps one process-wide hook behind a mutex. Both rewrites copy the shared pointer under the lock
 * and call the hook after releasing it, so a slow hook blocks no other thread and a replaced one
 * lives until its last caller returns.
 */
#include "partners/dbframe/PartnerSqlHook.h"

#include <QMutex>

namespace dbframe {

namespace {

QMutex hookMutex;
std::shared_ptr<const PartnerSqlHook> installedHook;

std::shared_ptr<const PartnerSqlHook> current()
{
    const QMutexLocker lock(&hookMutex);
    return installedHook;
}

} // namespace

void PartnerSqlHook::install(std::shared_ptr<const PartnerSqlHook> hook)
{
    const QMutexLocker lock(&hookMutex);
    installedHook = std::move(hook);
}

QString PartnerSqlHook::rewriteConnectionString(const QString &connectionString)
{
    const auto hook = current();
    return hook ? hook->connectionString(connectionString) : connectionString;
}

QString PartnerSqlHook::rewriteStatement(const QString &statement)
{
    const auto hook = current();
    return hook ? hook->statement(statement) : statement;
}

} // namespace dbframe
