#pragma once

#include "backend/db/rdbms/SqlQuery.h"
#include "backend/db/Db.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

class IntegrationItem;
class IntegrationInvoiceItem;

namespace db::rdbms {

// The six backend operations as stored-procedure calls on the local
// register database. Each runs synchronously on the executor's worker
// thread with the query it is given, and keeps no state between calls.
class RdbmsImpl : public QObject
{
    Q_OBJECT
public:
    explicit RdbmsImpl(QObject *parent = nullptr);

    bool authorize(SqlQuery &query);
    Db::AddResult addIntegrationItem(const QList<IntegrationItem *> &items, bool ignoreRemoved, SqlQuery &query);
    Db::AddResult addIntegrationInvoiceItem(const QList<IntegrationInvoiceItem *> &items, bool ignoreRemoved,
                                            SqlQuery &query);
    QJsonObject extractStats(SqlQuery &query);
    QJsonArray extractProducts(SqlQuery &query);
    QJsonArray extractDrugRegisterEntries(const QDateTime &from, const QDateTime &to, SqlQuery &query);
};

} // namespace db::rdbms
