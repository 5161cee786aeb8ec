#include "partners/posworks/PosWorksApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/PosWorksEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/PosWorksPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/PosWorksInvoicesEnabled");
} // namespace

PosWorksApi::PosWorksApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void PosWorksApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

bool PosWorksApi::testConnection()
{
    // The partner database test is not in place yet: the partner counts as
    // unreachable.
    return false;
}

bool PosWorksApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void PosWorksApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("POS Works integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("POS Works integration deactivated");
    IntegrationApi::setActive(active);
}

void PosWorksApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void PosWorksApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void PosWorksApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString PosWorksApi::identifier() const
{
    return QStringLiteral("posworks");
}

void PosWorksApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::PosWorksIsEnabled)
        send(network::DataType::PosWorksEnabled, isActive());
}
