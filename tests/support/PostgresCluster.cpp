/*
 * Runs a throwaway PostgreSQL server for tests, with its data, password file and socket in one
 * temporary folder. The first start() finds the binaries, runs initdb and calls launch(), which
 * starts the server and polls it until it accepts connections. SQL then goes through psql over the
 * private socket, so execute() and createDatabase() need a start() before them. stop() ends the
 * server but keeps folder and port for another start().
 */
#include "tests/support/PostgresCluster.h"

#include "tests/support/StoppedServer.h"
#include "tests/support/ToolRun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <QVersionNumber>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tvtest {

namespace {

// Picks the highest version by number, not by text, which would put 9.6 above 16. A folder whose
// name is no version compares as null and is not chosen.
QString findBinDir()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QVersionNumber best;
    QString bestDir;
    for (const QString &entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto version = QVersionNumber::fromString(entry);
        const QString bin = root.filePath(entry + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/postgres")) && version > best) {
            best = version;
            bestDir = bin;
        }
    }
    return bestDir;
}

} // namespace

// Listening on port 0 lets the kernel choose a free port. The probe closes on return, so the
// caller can bind the port; 0 means that none was found.
quint16 PostgresCluster::freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

namespace {

// PostgreSQL refuses to run as root; tests run as root in the build system.
struct RunAs {
    // The ids count only when switchUser is true; their 0 is not a user to switch to.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Root without a postgres account comes back without a switch as well; initdb then refuses to run,
// and start() fails with its message.
RunAs postgresUser()
{
    RunAs runAs;
    if (::geteuid() != 0)
        return runAs;
    if (const passwd *pw = ::getpwnam("postgres")) {
        runAs.switchUser = true;
        runAs.uid = pw->pw_uid;
        runAs.gid = pw->pw_gid;
    }
    return runAs;
}

void prepare(QProcess &process, const RunAs &runAs, bool dieWithParent)
{
    // Inherited descriptors (a build script's lock, say) must not be held by
    // a server that may outlive the run.
    process.setUnixProcessParameters(QProcess::UnixProcessFlag::CloseFileDescriptors);
    // Taken before the fork, for comparison in the child: if the parent died before prctl() took
    // effect, the signal would not come, and the changed parent id is the one sign of it.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([runAs, dieWithParent, parent] {
        if (runAs.switchUser) {
            // The order matters: once setuid() has given up root, the process may no longer change
            // its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(runAs.gid) != 0 || ::setuid(runAs.uid) != 0)
                ::_exit(127);
        }
        // After the switch of user, which would clear it; and the parent may
        // already be gone by now.
        if (dieWithParent && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent))
            ::_exit(126);
    });
}

} // namespace

PostgresCluster::PostgresCluster() = default;

PostgresCluster::~PostgresCluster()
{
    stop();
}

// Holds the latest failure and is not cleared by a success. Even a good start can leave the text
// of a failed readiness probe here, so go by the return values.
QString PostgresCluster::errorString() const
{
    return m_error;
}

quint16 PostgresCluster::port() const
{
    return m_port;
}

bool PostgresCluster::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

// Runs a tool as the postgres user when the tests run as root, which initdb needs.
bool PostgresCluster::runTool(const QString &tool, const QStringList &arguments, QString *output,
                              const QByteArray &input)
{
    QProcess process;
    prepare(process, postgresUser(), false);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir ? m_dir->path() : QDir::tempPath());
    process.start(m_binDir + QLatin1Char('/') + tool, arguments);
    if (!process.waitForStarted(10000)) {
        m_error = tool + QStringLiteral(": ") + process.errorString();
        return false;
    }
    if (!input.isEmpty())
        process.write(input);
    // Closing the channel gives the tool its end of input; one that reads standard input would
    // otherwise wait until the time-out.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process, so that the QProcess is not destroyed while it still runs.
        process.waitForFinished();
        m_error = tool + QStringLiteral(" did not finish");
        return false;
    }
    const QString out = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = out;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = tool + QStringLiteral(" failed: ") + out;
        return false;
    }
    return true;
}

bool PostgresCluster::runClient(const QString &tool, const QStringList &arguments, QString *output,
                                const QByteArray &input)
{
    const ToolRun client = ToolRun::run(m_binDir + QLatin1Char('/') + tool, arguments, input,
                                        m_dir ? m_dir->path() : QDir::tempPath());
    const QString out = QString::fromLocal8Bit(client.output);
    if (output)
        *output = out;
    // A client that did not finish has no exit code to judge, so this is tested first and
    // ToolRun's own error is passed on.
    if (!client.finished) {
        m_error = client.error;
        return false;
    }
    if (client.exitCode != 0) {
        m_error = tool + QStringLiteral(" failed: ") + out;
        return false;
    }
    return true;
}

bool PostgresCluster::start()
{
    if (isRunning())
        return true;
    // With the folder in place initdb is skipped and the last port is used again, so data and
    // connection settings survive a stop() and start().
    if (m_dir)
        return launch(m_port);
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server found under /usr/lib/postgresql");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tv-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = m_dir->errorString();
        return false;
    }
    const RunAs runAs = postgresUser();
    // The temporary folder belongs to root and is closed to others, so the postgres user could not
    // create its data in it.
    if (runAs.switchUser && ::chown(QFile::encodeName(m_dir->path()).constData(), runAs.uid, runAs.gid) != 0) {
        m_error = QStringLiteral("cannot hand the cluster folder to the postgres user");
        return false;
    }
    const QString data = m_dir->filePath(QStringLiteral("data"));
    const QString pwfile = m_dir->filePath(QStringLiteral("pwfile"));
    {
        QFile file(pwfile);
        if (!file.open(QIODevice::WriteOnly) || file.write(superuserPassword().toUtf8() + '\n') < 0) {
            m_error = QStringLiteral("cannot write the password file");
            return false;
        }
        file.close();
        // initdb reads this file as the postgres user, so it changes owner too.
        if (runAs.switchUser)
            (void)::chown(QFile::encodeName(pwfile).constData(), runAs.uid, runAs.gid);
    }
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), user(),
                  // Tools come in over the private socket; TCP clients must
                  // bring a real password, so a login that arrives wrong fails.
                  QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
                  QStringLiteral("--no-instructions")}))
        return false;

    return launch(0);
}

bool PostgresCluster::launch(quint16 port)
{
    const RunAs runAs = postgresUser();
    const QString data = m_dir->filePath(QStringLiteral("data"));
    // The port is free when probed but may be taken before the server binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A given port is tried again in each attempt, while 0 has a new one probed each time.
        m_port = port != 0 ? port : freeLoopbackPort();
        m_server = std::make_unique<QProcess>();
        prepare(*m_server, runAs, true);
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        // The socket goes into the private folder, where the clients find it by passing that
        // folder as host. The three settings turned off give up crash protection for speed, which
        // suits data that is thrown away.
        m_server->start(m_binDir + QStringLiteral("/postgres"),
                        {QStringLiteral("-D"), data, QStringLiteral("-p"), QString::number(m_port),
                         QStringLiteral("-k"), m_dir->path(), QStringLiteral("-c"),
                         QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                         QStringLiteral("fsync=off"), QStringLiteral("-c"),
                         QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
                         QStringLiteral("full_page_writes=off")});
        if (!m_server->waitForStarted(10000)) {
            m_error = m_server->errorString();
            return false;
        }
        const QDeadlineTimer deadline(20000);
        // Also ends when the server exits by itself, for example because its port was taken, so
        // the next attempt does not wait out the 20 seconds.
        while (!deadline.hasExpired() && m_server->state() == QProcess::Running) {
            if (runClient(QStringLiteral("pg_isready"),
                        {QStringLiteral("-q"), QStringLiteral("-h"), m_dir->path(), QStringLiteral("-p"),
                         QString::number(m_port)}))
                return true;
            // Serves as the pause between probes, and lets QProcess notice an exit without an
            // event loop.
            m_server->waitForFinished(50);
        }
        // Read before stop(), which destroys the process object and its output with it.
        m_error = QStringLiteral("server did not start: ") + QString::fromLocal8Bit(m_server->readAll());
        stop();
    }
    return false;
}

bool PostgresCluster::pause()
{
    if (!isRunning() || m_paused)
        return false;
    m_paused = StoppedServer::stop(static_cast<pid_t>(m_server->processId()));
    return m_paused;
}

bool PostgresCluster::resume()
{
    if (!isRunning() || !m_paused)
        return false;
    // If resuming fails, m_paused stays true and the call can be repeated.
    m_paused = !StoppedServer::resume(static_cast<pid_t>(m_server->processId()));
    return !m_paused;
}

void PostgresCluster::stop()
{
    if (!m_server)
        return;
    // A server that stands still would not act on the SIGINT below, and the wait would run its
    // full 10 seconds and end in kill().
    if (m_paused)
        resume();
    m_paused = false;
    if (m_server->state() == QProcess::Running) {
        // SIGINT is PostgreSQL's fast shutdown.
        ::kill(static_cast<pid_t>(m_server->processId()), SIGINT);
        if (!m_server->waitForFinished(10000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    m_server.reset();
}

// The SQL goes in over standard input, so psql sends the statements one by one; CREATE DATABASE
// may not run inside a transaction with others. Without ON_ERROR_STOP psql would exit with 0 even
// after a failed statement.
bool PostgresCluster::execute(const QString &database, const QString &sql, QString *output)
{
    return runClient(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), m_dir->path(), QStringLiteral("-p"),
                    QString::number(m_port), QStringLiteral("-U"), user(), QStringLiteral("-d"), database,
                    QStringLiteral("-At")},
                   output, sql.toUtf8());
}

bool PostgresCluster::createDatabase(const QString &name, const QString &owner, const QString &ownerPassword)
{
    QString sql;
    // Doubling the quotes keeps a name in one piece: a"b becomes "a""b". The copy is needed
    // because replace() changes its string in place.
    const QString quotedName = QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    if (!owner.isEmpty()) {
        const QString quotedOwner = QLatin1Char('"') + QString(owner).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
        // Both values go into one arg() call, so a "%1" inside the password is not taken for a
        // placeholder. The role comes first, as the database names it as owner.
        sql += QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2';\n")
                   .arg(quotedOwner, QString(ownerPassword).replace(QLatin1Char('\''), QStringLiteral("''")));
        sql += QStringLiteral("CREATE DATABASE %1 OWNER %2;\n").arg(quotedName, quotedOwner);
    } else {
        sql += QStringLiteral("CREATE DATABASE %1;\n").arg(quotedName);
    }
    return execute(QStringLiteral("postgres"), sql);
}

} // namespace tvtest
