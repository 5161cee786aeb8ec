#include "partners/posworksstandalone/PosWorksStandalone.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/PosWorksStandaloneEnabled");
const QString invoicesKey = QStringLiteral("Integration/PosWorksStandaloneInvoicesEnabled");
} // namespace

PosWorksStandalone::PosWorksStandalone(FredApi *fredApi, QObject *parent)
    : IntegrationApi(parent)
    , m_fredApi(fredApi)
    , m_settings(tv::settings::open(this).release())
{
}

void PosWorksStandalone::loadSettings()
{
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setActive(isEnabled() && testConnection());
}

bool PosWorksStandalone::testConnection()
{
    // The invoice folder is not looked at yet: the partner counts as
    // unreachable.
    return false;
}

bool PosWorksStandalone::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void PosWorksStandalone::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("PosWorks Standalone integration activated.");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("PosWorks Standalone integration deactivated.");
    IntegrationApi::setActive(active);
}

void PosWorksStandalone::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    setActive(enabled);
}

void PosWorksStandalone::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString PosWorksStandalone::identifier() const
{
    return QStringLiteral("posworksstandalone");
}

void PosWorksStandalone::receive(network::DataType type, QString)
{
    if (type == network::DataType::PosWorksStandaloneIsEnabled)
        send(network::DataType::PosWorksStandaloneEnabled, isActive());
}
