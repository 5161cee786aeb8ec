#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace tvtest {

// A throwaway PostgreSQL server: a fresh cluster in a temporary folder,
// listening on a free loopback port. The server is a child of the test
// process and dies with it, so a crashed test leaves nothing running.
class PostgresCluster
{
public:
    PostgresCluster();
    ~PostgresCluster();

    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // Creates and starts the cluster; false (with errorString) when it cannot.
    // After stop(), starts the same cluster again on the same port, its data
    // kept, for tests of a server that goes away and comes back.
    bool start();
    void stop();
    bool isRunning() const;
    // Stops the server and its backends with SIGSTOP, and lets them go on:
    // a server that accepts and never answers. stop() lets a paused server
    // go on first, so that it can shut down.
    bool pause();
    bool resume();
    bool isPaused() const { return m_paused; }
    QString errorString() const;

    quint16 port() const;
    // A loopback port nobody listens on at this moment.
    static quint16 freeLoopbackPort();
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("postgres"); }
    QString superuserPassword() const { return QStringLiteral("tv-test-superuser"); }

    // Creates a login role with a password and a database owned by it.
    bool createDatabase(const QString &name, const QString &owner = {}, const QString &ownerPassword = {});
    // Runs SQL through psql (outside the code under test); false on any error.
    bool execute(const QString &database, const QString &sql, QString *output = nullptr);

private:
    // Starts the server on the cluster's data: on `port`, or on a free one.
    bool launch(quint16 port);
    // initdb, as the server's user.
    bool runTool(const QString &tool, const QStringList &arguments, QString *output = nullptr,
                 const QByteArray &input = {});
    // The clients (psql, pg_isready), as the test's own user: the private
    // socket trusts every local login, and they start without a fork.
    bool runClient(const QString &tool, const QStringList &arguments, QString *output = nullptr,
                   const QByteArray &input = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
    QString m_binDir;
    QString m_error;
    quint16 m_port = 0;
    bool m_paused = false;
};

} // namespace tvtest
