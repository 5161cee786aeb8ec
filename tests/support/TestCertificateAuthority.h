#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

namespace tvtest {

// A certificate authority made afresh for one test with the openssl command,
// and a server certificate it signed for 127.0.0.1 and localhost. A client
// trusts the server only when it adds caCertificate() to the CAs of its own
// SSL configuration, so a test can show both outcomes without ever switching
// certificate checks off.
class TestCertificateAuthority
{
public:
    // Makes both keys and certificates; on failure error() says which step
    // failed and what openssl said.
    bool create();
    QString error() const { return m_error; }

    QSslCertificate caCertificate() const { return m_ca; }
    // What an HTTPS server on loopback presents: the signed certificate, its
    // key and the CA behind it.
    QSslConfiguration serverConfiguration() const;

private:
    bool run(const QStringList &arguments);

    QTemporaryDir m_dir;
    QString m_error;
    QSslCertificate m_ca;
    QSslCertificate m_server;
    QSslKey m_serverKey;
};

} // namespace tvtest
