#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace db::rdbms {

// The dialect of an ODBC database: how statements are written, how output
// parameters are bound and read back, and the head of the connection string.
// Operations go through it so they need not know the database product.
// Instances are owned through std::shared_ptr only.
class IODBCAdapter
{
public:
    // Binds a text buffer of `size` characters to the placeholder as an output parameter.
    virtual void bindOutParameter(QSqlQuery &query, const QString &placeholder, int size) = 0;
    // The value bound to the placeholder, as text.
    virtual QString boundValue(QSqlQuery &query, const QString &placeholder) = 0;
    // The statement in the dialect's form.
    virtual QString prepareQuery(const QString &statement) = 0;
    virtual QString name() = 0;
    // The head of the ODBC connection string: driver and driver options.
    virtual QString driver() = 0;
    // Binds a value to a named placeholder of the prepared statement. Drivers
    // that take named placeholders bind by name; others map the name to its
    // position.
    virtual void bindValue(QSqlQuery &query, const QString &placeholder, const QVariant &value,
                           QSql::ParamType type = QSql::In) = 0;

protected:
    ~IODBCAdapter() = default;
};

} // namespace db::rdbms
