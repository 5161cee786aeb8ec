#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tvtest {

// A throwaway MariaDB server: a fresh data folder in a temporary folder, a
// free loopback port and sql_mode MSSQL (bracketed names parse). The server
// is a child of the test process and dies with it, so a crashed test leaves
// nothing running. stop() and a later start() keep the data and the port,
// for tests of a partner server that goes away and comes back.
class MariaDbServer
{
public:
    MariaDbServer();
    ~MariaDbServer();

    MariaDbServer(const MariaDbServer &) = delete;
    MariaDbServer &operator=(const MariaDbServer &) = delete;

    // false (with errorString) when it cannot start.
    bool start();
    void stop();
    bool isRunning() const;
    // Stops the server with SIGSTOP, and lets it go on: a partner server
    // that accepts and never answers. stop() lets a paused server go on
    // first, so that it can shut down.
    bool pause();
    bool resume();
    bool isPaused() const { return m_paused; }
    QString errorString() const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_port; }
    QString socketPath() const;

    // Runs SQL as the server's root through the mariadb client over the
    // private socket (outside the code under test); false on any error.
    bool execute(const QString &sql, QString *output = nullptr);
    // A database and a login (over TCP from loopback) with every right on it.
    bool createDatabase(const QString &database, const QString &login, const QString &password);

    // The mariadb command-line client, and its arguments to reach the
    // server over the private socket as root.
    static QString clientPath();
    QStringList clientArguments() const;

    // MariaDB Connector/ODBC (libmaodbc.so); empty when not installed.
    static QString odbcDriverPath();

private:
    bool runClient(const QStringList &arguments, const QByteArray &input, QString *output);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QString m_error;
    quint16 m_port = 0;
    bool m_paused = false;
};

} // namespace tvtest
