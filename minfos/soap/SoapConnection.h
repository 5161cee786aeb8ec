#pragma once

#include <KDSoapClient/KDSoapClientInterface.h>

#include <QString>
#include <QStringView>

#include <chrono>
#include <memory>

class QSettings;

namespace Minfos {

// Where and how every Minfos service client talks to its service: the base
// address, the account the services ask for, and how long a call may wait
// for an answer. A client made here reaches baseUrl + "/" + its service path
// (nothing trimmed: an empty base gives "/Script/ScriptService"), speaks
// SOAP 1.1 and answers the server's HTTP authentication challenge.
//
// The time-out matters: KDSoap's own is half an hour, and a synchronous call
// blocks the calling (main) thread until the answer comes. A call that runs
// out of time ends like any transport failure, as a fault message.
//
// Certificate errors are never ignored: a Minfos server on HTTPS needs a
// certificate the machine trusts.
struct SoapConnection {
    QString baseUrl;
    QString user;
    QString password;
    std::chrono::milliseconds timeout{30000};

    // The account and time-out from the settings; the account defaults to
    // the one every Minfos installation has been set up with, and the
    // password is kept enciphered.
    static SoapConnection fromSettings(const QSettings &settings, const QString &baseUrl);

    QString endPoint(QStringView path) const;

    template<typename Client>
    std::unique_ptr<Client> create(QStringView path) const
    {
        auto client = std::make_unique<Client>();
        client->setEndPoint(endPoint(path));
        // Creates the client interface, which the account and time-out go to.
        client->setSoapVersion(KDSoapClientInterface::SOAP1_1);
        configure(*client->clientInterface());
        return client;
    }

    void configure(KDSoapClientInterface &clientInterface) const;
};

// The settings keys of the connection.
namespace soapkeys {
inline constexpr char user[] = "Integration/minfosSoapUser";
inline constexpr char password[] = "Integration/minfosSoapPassword";
inline constexpr char timeout[] = "Integration/minfosSoapTimeoutMillisec";
} // namespace soapkeys

} // namespace Minfos
