#include "partners/compounddirect/CompoundDirect.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/CompoundDirectEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/CompoundDirectPrescriptionsEnabled");
} // namespace

CompoundDirect::CompoundDirect(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void CompoundDirect::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    if (isEnabled())
        tryActivate();
}

bool CompoundDirect::testConnection()
{
    // The request to the tenant is not in place yet: the partner counts as
    // unreachable.
    return false;
}

bool CompoundDirect::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void CompoundDirect::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Compound Direct integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Compound Direct integration deactivated");
    IntegrationApi::setActive(active);
}

void CompoundDirect::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

QString CompoundDirect::identifier() const
{
    return QStringLiteral("compounddirect");
}

void CompoundDirect::receive(network::DataType type, QString)
{
    if (type == network::DataType::CompoundDirectIsEnabled)
        send(network::DataType::CompoundDirectEnabled, isActive());
}
