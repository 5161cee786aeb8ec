#pragma once

#include <QString>

#include <memory>

namespace dbframe {

// A last look at what a partner integration sends to its database driver:
// the connection string just before the connection is added, and every
// statement just before it is prepared. The program never installs one, so
// both pass unchanged; a test installs one to run the partners' SQL Server
// statements on a stand-in server. Safe to use from any thread.
class PartnerSqlHook
{
public:
    virtual ~PartnerSqlHook() = default;

    virtual QString connectionString(const QString &connectionString) const = 0;
    virtual QString statement(const QString &statement) const = 0;

    // Replaces the hook in use (none: the identity). Workers that already
    // took the previous hook finish with it.
    static void install(std::shared_ptr<const PartnerSqlHook> hook);

    static QString rewriteConnectionString(const QString &connectionString);
    static QString rewriteStatement(const QString &statement);
};

} // namespace dbframe
