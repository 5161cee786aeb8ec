/*
 * Runs the openssl command three times in a temporary folder to make a self-signed CA, a server
 * key with its signing request, and the certificate the CA signs from that request. create()
 * writes the shared configuration first, then reads the PEM results into Qt objects, so
 * serverConfiguration() is useful only after create() has returned true. A failed step leaves its
 * reason in m_error.
 */
#include "tests/support/TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>

namespace tvtest {

namespace {

// Extensions for both certificates; the server's must name the loopback
// address, since that is the host a client asks for.
constexpr char config[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Tolvane Test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
)";

// An unreadable file gives empty bytes, hence a null certificate or key, which create() checks
// for.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

bool TestCertificateAuthority::run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    // Merged, so that what openssl writes to standard error ends up in the message below.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when openssl could not be started or ran past 30 s; the exit code means
    // something only after a normal end.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2 %3")
                      .arg(arguments.first(), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        // Needed after a timeout, when the process is still running; it does nothing to one that
        // has ended.
        openssl.kill();
        openssl.waitForFinished(1000);
        return false;
    }
    return true;
}

bool TestCertificateAuthority::create()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    QFile cnf(m_dir.filePath(QStringLiteral("openssl.cnf")));
    if (!cnf.open(QIODevice::WriteOnly) || cnf.write(config) < 0) {
        m_error = cnf.errorString();
        return false;
    }
    // Closing flushes the text to the file before openssl reads it.
    cnf.close();
    // -nodes leaves the keys unencrypted, so openssl asks for no passphrase; the key type has to
    // match the QSsl::Ec used to load it below.
    const QStringList newKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
    const QStringList withConfig{QStringLiteral("-config"), QStringLiteral("openssl.cnf")};
    // The order matters for the last step, which needs ca.crt and ca.key as well as server.csr.
    // The server extensions are given at signing, as x509 -req does not take them from the request
    // by itself.
    if (!run(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")} + newKey + withConfig
             + QStringList{QStringLiteral("-extensions"), QStringLiteral("ca_ext"), QStringLiteral("-days"),
                           QStringLiteral("2"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                           QStringLiteral("-out"), QStringLiteral("ca.crt")})
        || !run(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + newKey + withConfig
                + QStringList{QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                              QStringLiteral("server.key"), QStringLiteral("-out"), QStringLiteral("server.csr")})
        || !run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                 QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                 QStringLiteral("-set_serial"), QStringLiteral("2"), QStringLiteral("-days"), QStringLiteral("2"),
                 QStringLiteral("-extfile"), QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
                 QStringLiteral("server_ext"), QStringLiteral("-out"), QStringLiteral("server.crt")}))
        return false;

    m_ca = QSslCertificate(readAll(m_dir.filePath(QStringLiteral("ca.crt"))), QSsl::Pem);
    m_server = QSslCertificate(readAll(m_dir.filePath(QStringLiteral("server.crt"))), QSsl::Pem);
    m_serverKey = QSslKey(readAll(m_dir.filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (m_ca.isNull() || m_server.isNull() || m_serverKey.isNull()) {
        m_error = QStringLiteral("openssl wrote certificates or a key that Qt cannot read");
        return false;
    }
    return true;
}

QSslConfiguration TestCertificateAuthority::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The server's own certificate must come first, followed by its issuer.
    configuration.setLocalCertificateChain({m_server, m_ca});
    configuration.setPrivateKey(m_serverKey);
    return configuration;
}

} // namespace tvtest
