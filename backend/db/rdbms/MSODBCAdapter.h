#pragma once

#include "backend/db/rdbms/IODBCAdapter.h"

namespace db::rdbms {

// The SQL Server dialect: statements as written, named placeholders, and a
// connection-string head that always trusts the local register's certificate
// (pharmacy servers run with self-signed ones).
class MSODBCAdapter final : public IODBCAdapter
{
public:
    void bindOutParameter(QSqlQuery &query, const QString &placeholder, int size) override;
    QString boundValue(QSqlQuery &query, const QString &placeholder) override;
    QString prepareQuery(const QString &statement) override;
    QString name() override;
    QString driver() override;
    void bindValue(QSqlQuery &query, const QString &placeholder, const QVariant &value,
                   QSql::ParamType type = QSql::In) override;
};

} // namespace db::rdbms
