#include "partners/corumlots/CorumLotsApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/CorumLotsEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/CorumLotsPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/CorumLotsInvoicesEnabled");
} // namespace

CorumLotsApi::CorumLotsApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void CorumLotsApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

bool CorumLotsApi::testConnection()
{
    // The partner database test is not in place yet: the partner counts as
    // unreachable.
    return false;
}

bool CorumLotsApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void CorumLotsApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Corum Lots integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Corum Lots integration deactivated");
    IntegrationApi::setActive(active);
}

void CorumLotsApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void CorumLotsApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void CorumLotsApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString CorumLotsApi::identifier() const
{
    return QStringLiteral("corumlots");
}

void CorumLotsApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::CorumLotsIsEnabled)
        send(network::DataType::CorumLotsEnabled, isActive());
}
