#include "partners/fredoffice/FredOfficeApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/FredOfficeEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/FredOfficePrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/FredOfficeInvoicesEnabled");
} // namespace

FredOfficeApi::FredOfficeApi(FredApi *fredApi, QObject *parent)
    : IntegrationApi(parent)
    , m_fredApi(fredApi)
    , m_settings(tv::settings::open(this).release())
{
}

void FredOfficeApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

bool FredOfficeApi::testConnection()
{
    // The partner database test is not in place yet: the partner counts as
    // unreachable.
    return false;
}

bool FredOfficeApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void FredOfficeApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("FRED Office integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("FRED Office integration deactivated");
    IntegrationApi::setActive(active);
}

void FredOfficeApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void FredOfficeApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredOfficeApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredOfficeApi::identifier() const
{
    return QStringLiteral("fredoffice");
}

void FredOfficeApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::FredOfficeIsEnabled)
        send(network::DataType::FredOfficeEnabled, isActive());
}
