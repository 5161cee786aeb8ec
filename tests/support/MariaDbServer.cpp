/*
 * Runs a private mariadbd as a child process and talks to it through the mariadb command-line
 * client. start() fills a data folder once, launches the server and probes it with the client
 * until a query succeeds; execute() and createDatabase() use that same client path. The folder and
 * the port outlive stop(), so a later start() finds both again. The failing steps share m_error,
 * and so do probes made while the server is still coming up, so its text means something only
 * after a call has returned false.
 */
#include "tests/support/MariaDbServer.h"

#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/StoppedServer.h"
#include "tests/support/ToolRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tvtest {

namespace {

// Searches these two folders only, not PATH; the result is empty when the tool is in neither.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

// Makes an SQL string literal: backslashes and single quotes are doubled, so it's becomes 'it''s'.
// The text is copied first because replace() changes its string in place.
QString quoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("''"))
           + QLatin1Char('\'');
}

void prepare(QProcess &process, bool dieWithParent)
{
    // Inherited descriptors (a build script's lock, say) must not be held by
    // a server that may outlive the run.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::CloseFileDescriptors);
    // Taken before the fork. If the test process dies before the child has asked for its death
    // signal, that signal would never come; the child then sees another parent id and exits
    // instead. Linux ties the signal to the thread that forked, so the thread that calls start()
    // must live as long as the server.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([dieWithParent, parent] {
        if (dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent))
            ::_exit(126);
    });
}

} // namespace

MariaDbServer::MariaDbServer() = default;

MariaDbServer::~MariaDbServer()
{
    stop();
}

QString MariaDbServer::errorString() const
{
    return m_error;
}

// A paused server still counts as running, since SIGSTOP does not end the process.
bool MariaDbServer::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

QString MariaDbServer::socketPath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("mariadb.sock")) : QString();
}

QString MariaDbServer::clientPath()
{
    return findTool(QStringLiteral("mariadb"));
}

// MariaDB programs take --no-defaults only as the first argument, so callers must append their own
// arguments after these.
QStringList MariaDbServer::clientArguments() const
{
    return {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socketPath(), QStringLiteral("--user=root")};
}

QString MariaDbServer::odbcDriverPath()
{
    return OdbcTestConfig::driverLibrary(QStringLiteral("libmaodbc.so"));
}

bool MariaDbServer::start()
{
    // True for a paused server as well, although it answers nothing until resume().
    if (isRunning())
        return true;
    const QString server = findTool(QStringLiteral("mariadbd"));
    const QString install = findTool(QStringLiteral("mariadb-install-db"));
    if (server.isEmpty() || install.isEmpty() || clientPath().isEmpty()) {
        m_error = QStringLiteral("MariaDB (mariadbd, mariadb-install-db, mariadb) is not installed");
        return false;
    }
    const bool root = ::geteuid() == 0;
    // A set m_dir means that the data folder is installed. Each failure in this block resets it,
    // so the next start() begins with a new folder.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tv-mariadb-XXXXXX"));
        if (!m_dir->isValid()) {
            m_error = m_dir->errorString();
            m_dir.reset();
            return false;
        }
        // Temporary tables are named after the process id, which repeats
        // across the build's process namespaces: a shared /tmp lets two
        // installs running at once remove each other's tables.
        if (!QDir(m_dir->path()).mkpath(QStringLiteral("tmp"))) {
            m_error = QStringLiteral("cannot make the server's temporary folder");
            m_dir.reset();
            return false;
        }
        QProcess installer;
        prepare(installer, false);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_dir->filePath(QStringLiteral("tmp")));
        installer.setProcessEnvironment(environment);
        installer.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + m_dir->filePath(QStringLiteral("data")),
                              QStringLiteral("--auth-root-authentication-method=normal"), QStringLiteral("--skip-test-db")};
        // mariadbd refuses to run as root unless the user is named explicitly.
        if (root)
            arguments << QStringLiteral("--user=root");
        installer.start(install, arguments);
        if (!installer.waitForFinished(120000) || installer.exitStatus() != QProcess::NormalExit
            || installer.exitCode() != 0) {
            m_error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(installer.readAll());
            // Matters when the wait timed out: the installer has to be gone before the folder it
            // writes to is removed.
            installer.kill();
            installer.waitForFinished(5000);
            m_dir.reset();
            return false;
        }
    }

    // The port is free when probed but may be taken before the server binds
    // it; once the server has run, it keeps its port.
    const bool keepPort = m_port != 0;
    // Without a port to keep, each attempt probes for another one, so losing a port to another
    // process costs one attempt. With a kept port, the attempts retry the same one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!keepPort)
            m_port = PostgresCluster::freeLoopbackPort();
        m_server = std::make_unique<QProcess>();
        prepare(*m_server, true);
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        // The InnoDB settings trade durability for speed: a killed server may lose its latest
        // commits, while a clean shutdown keeps them. With name resolution off, accounts are
        // matched by address, which is why createDatabase() grants to 127.0.0.1.
        QStringList arguments{
            QStringLiteral("--no-defaults"),
            QStringLiteral("--datadir=") + m_dir->filePath(QStringLiteral("data")),
            QStringLiteral("--socket=") + socketPath(),
            QStringLiteral("--port=") + QString::number(m_port),
            QStringLiteral("--bind-address=127.0.0.1"),
            QStringLiteral("--pid-file=") + m_dir->filePath(QStringLiteral("mariadb.pid")),
            QStringLiteral("--log-error=") + m_dir->filePath(QStringLiteral("error.log")),
            QStringLiteral("--tmpdir=") + m_dir->filePath(QStringLiteral("tmp")),
            QStringLiteral("--sql-mode=MSSQL"),
            QStringLiteral("--skip-log-bin"),
            QStringLiteral("--skip-name-resolve"),
            QStringLiteral("--innodb-buffer-pool-size=32M"),
            QStringLiteral("--innodb-flush-log-at-trx-commit=0"),
            QStringLiteral("--innodb-doublewrite=0"),
        };
        if (root)
            arguments << QStringLiteral("--user=root");
        m_server->start(server, arguments);
        // Another port cannot help when the program itself does not launch, so this returns
        // without a further attempt.
        if (!m_server->waitForStarted(10000)) {
            m_error = m_server->errorString();
            return false;
        }
        const QDeadlineTimer deadline(30000);
        // Ends early when the server exits, for example because its port was taken, rather than
        // using up the 30 seconds.
        while (!deadline.hasExpired() && m_server->state() == QProcess::Running) {
            if (runClient({QStringLiteral("--execute=SELECT 1")}, {}, nullptr))
                return true;
            // Serves as the pause between probes; it returns at once when the server exits and
            // lets QProcess notice that without an event loop.
            m_server->waitForFinished(50);
        }
        QFile log(m_dir->filePath(QStringLiteral("error.log")));
        m_error = QStringLiteral("server did not start: ")
                  + (log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(2000)) : QString());
        // Also ends a server that is still running but did not answer in time, before the next
        // attempt uses the same data folder.
        stop();
    }
    return false;
}

bool MariaDbServer::pause()
{
    if (!isRunning() || m_paused)
        return false;
    m_paused = StoppedServer::stop(static_cast<pid_t>(m_server->processId()));
    return m_paused;
}

bool MariaDbServer::resume()
{
    if (!isRunning() || !m_paused)
        return false;
    // A failed resume leaves the server marked as paused, so the call can be repeated.
    m_paused = !StoppedServer::resume(static_cast<pid_t>(m_server->processId()));
    return !m_paused;
}

void MariaDbServer::stop()
{
    if (!m_server)
        return;
    if (m_paused)
        resume();
    // resume() leaves the mark set when it fails or the process has already ended; cleared here,
    // it cannot carry over to the next server.
    m_paused = false;
    if (m_server->state() == QProcess::Running) {
        m_server->terminate(); // SIGTERM: a clean shutdown
        if (!m_server->waitForFinished(20000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    m_server.reset();
}

bool MariaDbServer::runClient(const QStringList &arguments, const QByteArray &input, QString *output)
{
    const ToolRun client =
        ToolRun::run(clientPath(),
                     clientArguments() + QStringList{QStringLiteral("--batch"), QStringLiteral("--skip-column-names")}
                         + arguments,
                     input);
    const QString out = QString::fromLocal8Bit(client.output);
    // Handed over before the checks, so the caller gets the client's output on failure too.
    if (output)
        *output = out;
    if (!client.finished) {
        m_error = QStringLiteral("mariadb: ") + client.error;
        return false;
    }
    if (client.exitCode != 0) {
        m_error = QStringLiteral("mariadb failed: ") + out;
        return false;
    }
    return true;
}

// The SQL goes in as the client's input, not as an argument, so one call can carry several
// statements.
bool MariaDbServer::execute(const QString &sql, QString *output)
{
    return runClient({}, sql.toUtf8(), output);
}

bool MariaDbServer::createDatabase(const QString &database, const QString &login, const QString &password)
{
    const QString name = QLatin1Char('`') + QString(database).replace(QLatin1Char('`'), QStringLiteral("``")) + QLatin1Char('`');
    const QString user = quoted(login) + QStringLiteral("@'127.0.0.1'");
    // One arg() call with all three values replaces the markers in a single pass, so a password
    // containing %1 stays as it is. Repeating the call does no harm, but a login that already
    // exists keeps its old password.
    return execute(QStringLiteral("CREATE DATABASE IF NOT EXISTS %1;\n"
                                  "CREATE USER IF NOT EXISTS %2 IDENTIFIED BY %3;\n"
                                  "GRANT ALL ON %1.* TO %2;\n")
                       .arg(name, user, quoted(password)));
}

} // namespace tvtest
