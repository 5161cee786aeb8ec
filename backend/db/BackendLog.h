#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcBackend)

namespace db::log {

// Suffixes that trace which executor step an operation passed through.
extern const QString poolExec;   // " -> DBPoolExecutor::exec"
extern const QString poolWorker; // " -> DBPoolExecutor::_exec"
extern const QString restExec;   // " -> RestExecutor::exec"

void started(const QString &name);
// At warning level: the operation was given up, and why.
void gaveUp(const QString &name, const QString &reason);

// "Finished", or for JSON results "Finished #Entries:" and their size.
template<typename R>
void finished(const QString &name, const R &)
{
    qCDebug(lcBackend).noquote() << name << "Finished";
}
void finished(const QString &name, const QJsonArray &result);
void finished(const QString &name, const QJsonObject &result);

} // namespace db::log
