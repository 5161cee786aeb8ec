#include "partners/frednxt/FredNxtApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/fredNxtApiEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/fredNxtApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/fredNxtApiInvoicesEnabled");
} // namespace

FredNxtApi::FredNxtApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void FredNxtApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    m_integrationManager.initialise();
}

bool FredNxtApi::testConnection()
{
    return isActive();
}

bool FredNxtApi::tryActivate()
{
    setEnabled(true);
    return isActive();
}

void FredNxtApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("FRED NXT integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("FRED NXT integration deactivated");
    IntegrationApi::setActive(active);
}

void FredNxtApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    setActive(enabled);
}

void FredNxtApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredNxtApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredNxtApi::identifier() const
{
    return QStringLiteral("frednxt");
}

void FredNxtApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::FredNxtIsEnabled)
        send(network::DataType::FredNxtEnabled, isActive());
}
