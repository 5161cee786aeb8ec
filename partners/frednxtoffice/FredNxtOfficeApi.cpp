#include "partners/frednxtoffice/FredNxtOfficeApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/FredNxtOfficeEnabled");
const QString invoicesKey = QStringLiteral("Integration/FredNxtOfficeInvoicesEnabled");
const QString deactivated = QStringLiteral("Fred NXT Office API deactivated");
} // namespace

FredNxtOfficeApi::FredNxtOfficeApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void FredNxtOfficeApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    IntegrationApi::setInvoicesEnabled(m_settings->value(invoicesKey, false).toBool());
    setActive(isEnabled());
}

bool FredNxtOfficeApi::testConnection()
{
    // The API key is not read yet, and without one the partner cannot be
    // reached.
    return false;
}

bool FredNxtOfficeApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void FredNxtOfficeApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Fred NXT Office API integration activated");
    else if (!active && isActive())
        qInfo().noquote() << deactivated;
    IntegrationApi::setActive(active);
}

void FredNxtOfficeApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
    if (!enabled) {
        if (isActive())
            qInfo().noquote() << deactivated;
        IntegrationApi::setActive(false);
    }
}

QString FredNxtOfficeApi::identifier() const
{
    return QStringLiteral("fredNxtOffice");
}

void FredNxtOfficeApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::FredNxtOfficeIsEnabled)
        send(network::DataType::FredNxtOfficeEnabled, isActive());
}
