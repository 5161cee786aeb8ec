#pragma once

#include <QString>

// The base of partner integrations that reach a Microsoft SQL Server through
// ODBC: the driver to name, and the pieces of the connection string. Partner
// worker threads use it concurrently; nothing here shares mutable state.
class MSODBCClient
{
public:
    MSODBCClient();

    // "DRIVER={<driver>};TrustServerCertificate=yes|no;" with the trust taken
    // from the TrustMSSQLServerCertificate setting (default true), read anew
    // on every call so a changed setting applies to the next connection.
    QString driverConnectionString() const;
    // The two parts of it: "DRIVER={<driver>};", and
    // "TrustServerCertificate=yes|no;" as the setting says now. Reading the
    // settings waits for the settings file while another thread writes it
    // (a second and more on a busy disk): the main thread leaves the trust
    // to the thread that opens the connection.
    QString driverPart() const;
    static QString trustPart();

    // Each appends "Key=value;" to the connection string and returns it, so
    // calls chain. Values are quoted as odbc::connectionValue describes.
    static QString &appendServer(QString &connectionString, const QString &server);
    static QString &appendDatabase(QString &connectionString, const QString &database);
    static QString &appendUid(QString &connectionString, const QString &uid);
    static QString &appendPassword(QString &connectionString, const QString &password);

    // The SQL Server driver chosen from the machine's catalogue when the
    // client was made; a driver installed later is used by later clients.
    const QString driver;
};
