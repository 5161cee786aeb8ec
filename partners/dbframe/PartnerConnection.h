#pragma once

#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "partners/dbframe/PartnerLogin.h"

#include <QSqlDatabase>
#include <QString>

class MSODBCClient;

namespace dbframe {

// The named ODBC connection through which a partner integration reads its
// partner's SQL Server database. A connection belongs to the thread that
// adds it; whoever shares a name with other threads must hold the
// integration's partner mutex from open() to remove().
class PartnerConnection
{
public:
    // "SQL_ATTR_CONNECTION_TIMEOUT=2;SQL_ATTR_LOGIN_TIMEOUT=2": an unreachable
    // partner fails a test on the main thread within seconds.
    static QString connectOptions();

    // Everything a worker needs to connect, built where the partner's
    // settings live (the main thread): the client's driver, then server,
    // database, user and password, each quoted by the client's builder only
    // where the text needs it. The trust in the server's certificate is
    // open()'s to add.
    static tip::SqlDatabaseConfig config(const MSODBCClient &client, const QString &connectionName,
                                         const PartnerLogin &login);

    // Replaces any connection of the config's name by a new, unopened QODBC
    // connection with the config's string, the trust in the server's
    // certificate as the setting says now right behind its driver, and the
    // config's options. Reads the settings: a worker's to call.
    static QSqlDatabase open(const tip::SqlDatabaseConfig &config);

    // Removes (and so closes) the named connection, if there is one. Every
    // handle of it must be gone by then.
    static void remove(const QString &connectionName);
};

} // namespace dbframe
