#include "partners/rxone/RxOneApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/RxOneEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/RxOnePrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/RxOneInvoicesEnabled");
} // namespace

RxOneApi::RxOneApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void RxOneApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

bool RxOneApi::testConnection()
{
    // The partner database test is not in place yet: the partner counts as
    // unreachable.
    return false;
}

bool RxOneApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void RxOneApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("RxOne integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("RxOne integration deactivated");
    IntegrationApi::setActive(active);
}

void RxOneApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void RxOneApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void RxOneApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString RxOneApi::identifier() const
{
    return QStringLiteral("rxone");
}

void RxOneApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::RxOneIsEnabled)
        send(network::DataType::RxOneEnabled, isActive());
}
