#pragma once

#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/SqlQuery.h"
#include "backend/db/BackendLog.h"
#include "backend/odbc/ConnectionValue.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QThread>

#include <optional>

namespace db::rdbms {

// Hands each operation a query on the calling thread's own ODBC connection.
// A new connection first opens with 1-second time-outs so an unreachable
// server fails fast; from its second use on the time-outs are 10 seconds.
// Lives in its executor and is used only on the executor's worker thread
// (and by the executor's destructor once that thread is idle).
template<typename Builder>
class ODBCConnectionManager
{
public:
    enum Marker { CreatedHere = 0, TimeoutsRaised = 1 };

    ODBCConnectionManager()
        : m_connectionString(backendConnectionString)
        , m_adapter(backendAdapter)
    {
    }

    ~ODBCConnectionManager() { removeConnections(); }

    ODBCConnectionManager(const ODBCConnectionManager &) = delete;
    ODBCConnectionManager &operator=(const ODBCConnectionManager &) = delete;

    // "<connection string> (<thread id>)", built in one pass: a connection
    // string holding "%1" or "%2" (in a password, say) stays as it is.
    QString connectionName() const
    {
        return QStringLiteral("%1 (%2)").arg(m_connectionString,
                                             QString::number(quintptr(QThread::currentThreadId())));
    }

    SqlQuery makeQuery()
    {
        const QString name = connectionName();
        QSqlDatabase connection;
        if (QSqlDatabase::contains(name)) {
            connection = QSqlDatabase::database(name, true);
            if (auto it = connections.find(name); it != connections.end() && *it == CreatedHere) {
                *it = TimeoutsRaised;
                connection.setConnectOptions(timeoutOptions(10));
            }
        } else {
            connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            connection.setConnectOptions(timeoutOptions(1));
            connection.setDatabaseName(m_connectionString);
            connections.insert(name, CreatedHere);
            qCDebug(lcBackend).noquote() << "makeQuery" << "New ODBC connection added:"
                                         << odbc::redactConnectionString(name);
        }

        SqlQuery result{QSqlQuery(connection), connection, m_adapter};
        if (connection.isOpen() || connection.open())
            result.query.setForwardOnly(true);
        else
            qCDebug(lcBackend).noquote() << "makeQuery" << "Error:" << connection.lastError().text();
        return result;
    }

    // Removes the connections this manager created; connections of the same
    // name made by somebody else are theirs to remove.
    void removeConnections()
    {
        for (auto it = connections.cbegin(); it != connections.cend(); ++it)
            QSqlDatabase::removeDatabase(it.key());
        connections.clear();
    }

    std::optional<int> marker(const QString &name) const
    {
        if (auto it = connections.constFind(name); it != connections.constEnd())
            return *it;
        return std::nullopt;
    }

    QString connectionString() const { return m_connectionString; }

    QHash<QString, int> connections;

private:
    static QString timeoutOptions(int seconds)
    {
        return QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(seconds);
    }

    QString m_connectionString;
    std::shared_ptr<IODBCAdapter> m_adapter;
};

} // namespace db::rdbms
