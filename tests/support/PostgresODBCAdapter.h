#pragma once

#include "backend/db/rdbms/IODBCAdapter.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

namespace tvtest {

// Runs the register's statements against PostgreSQL through psqlODBC, so the
// production operations can be tested against a real server:
// - QODBC turns named placeholders into ":0, :1 ..." for PostgreSQL, which the
//   server rejects, so statements go out with "?" and values are bound by
//   position through the name-to-position map of each rewritten statement;
// - "[Integration.GetStats]" becomes "Integration.GetStats" in double quotes
//   (unquoted it would fold to lower case);
// - psqlODBC turns {CALL f(...)} into SELECT * FROM f(...), which suits the
//   test copies of the procedures, written as functions with OUT parameters.
class PostgresODBCAdapter final : public db::rdbms::IODBCAdapter
{
public:
    explicit PostgresODBCAdapter(QString driverHead = QStringLiteral("DRIVER={PostgreSQL Unicode};"));

    void bindOutParameter(QSqlQuery &query, const QString &placeholder, int size) override;
    QString boundValue(QSqlQuery &query, const QString &placeholder) override;
    QString prepareQuery(const QString &statement) override;
    QString name() override;
    QString driver() override;
    void bindValue(QSqlQuery &query, const QString &placeholder, const QVariant &value,
                   QSql::ParamType type = QSql::In) override;

    // From now on statements holding the fragment fail to prepare.
    void failPreparing(const QString &fragment);
    // Called with every statement before it is prepared, on the thread that
    // prepares it, so a test can act at the moment an operation starts.
    void setOnPrepare(std::function<void(const QString &statement)> onPrepare);
    // Called with every value bound, before it is bound, on the binding
    // thread: what the register is about to be given, value by value, and a
    // moment to act before the call goes out.
    using OnBind = std::function<void(const QString &statement, const QString &placeholder, const QVariant &value)>;
    void setOnBind(OnBind onBind);

    // The positions of a placeholder in a rewritten statement.
    QList<int> positions(const QString &rewritten, const QString &placeholder) const;

private:
    QString m_driverHead;
    mutable QMutex m_mutex;
    QString m_failPreparing;
    std::function<void(const QString &)> m_onPrepare;
    OnBind m_onBind;
    QHash<QString, QHash<QString, QList<int>>> m_positions; // rewritten statement -> name -> positions
};

} // namespace tvtest
