/*
 * Runs a partner's count statement over a connection opened just for it and turns the first step
 * that fails into that step's text.
 */
#include "partners/dbframe/ConnectionTest.h"

#include "backend/odbc/QueryTimeout.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/dbframe/PollWorker.h"

#include <QSqlError>
#include <QSqlQuery>

namespace dbframe {

namespace {

ConnectionTestResult test(QSqlDatabase &database, const ConnectionTestTexts &texts)
{
    if (!database.open())
        return {false, QStringLiteral("Database failed to open, error: ") + database.lastError().text()};
    QSqlQuery query(database);
    if (!query.prepare(PartnerSqlHook::rewriteStatement(texts.query)))
        return {false, texts.prepareFailed};
    odbc::setQueryTimeout(query, PollWorker::queryTimeout());
    if (!query.exec())
        return {false, texts.executeFailed + query.lastError().text()};
    // A count of 0, a NULL and a missing row all read as 0 here and give the emptyTable text; a
    // single row in the table is enough to pass.
    const qlonglong count = query.next() ? query.value(0).toLongLong() : 0;
    if (count > 0)
        return {true, QString()};
    return {false, texts.emptyTable};
}

} // namespace

ConnectionTestResult ConnectionTest::run(const tip::SqlDatabaseConfig &config, const ConnectionTestTexts &texts)
{
    ConnectionTestResult result;
    {
        // The block ends this handle's life before remove(), as Qt requires; the query went when
        // test() returned.
        QSqlDatabase database = PartnerConnection::open(config);
        result = test(database, texts);
        database.close();
    }
    PartnerConnection::remove(config.connectionName);
    return result;
}

} // namespace dbframe
