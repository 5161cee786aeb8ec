#include "minfos/soap/SoapConnection.h"

#include "backend/settings/StringCipher.h"

#include <KDSoapClient/KDSoapAuthentication.h>

#include <QSettings>

namespace Minfos {

namespace {
// Minfos sets every pharmacy's services up with this account; a site with
// another one stores it in the settings.
const QString defaultUser = QStringLiteral("KTW38264");
const QString defaultPassword = QStringLiteral("Tq8mRz4LwK9sVb6NcXa3");
constexpr int defaultTimeoutMs = 30000;
} // namespace

SoapConnection SoapConnection::fromSettings(const QSettings &settings, const QString &baseUrl)
{
    SoapConnection connection;
    connection.baseUrl = baseUrl;
    connection.user = settings.value(QLatin1StringView(soapkeys::user), defaultUser).toString();
    const QVariant stored = settings.value(QLatin1StringView(soapkeys::password));
    connection.password = stored.isValid() ? decryptString(stored.toString()) : defaultPassword;
    bool ok = false;
    const int timeout = settings.value(QLatin1StringView(soapkeys::timeout), defaultTimeoutMs).toInt(&ok);
    // Zero or less would mean "wait for ever" to KDSoap.
    connection.timeout = std::chrono::milliseconds(ok && timeout > 0 ? timeout : defaultTimeoutMs);
    return connection;
}

QString SoapConnection::endPoint(QStringView path) const
{
    return QString(baseUrl).append(u'/').append(path);
}

void SoapConnection::configure(KDSoapClientInterface &clientInterface) const
{
    KDSoapAuthentication authentication;
    authentication.setUser(user);
    authentication.setPassword(password);
    clientInterface.setAuthentication(authentication);
    clientInterface.setTimeout(int(timeout.count()));
}

} // namespace Minfos
