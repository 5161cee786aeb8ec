#include "partners/corumclear/CorumClearApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/CorumClearEnabled");
}

CorumClearApi::CorumClearApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
    IntegrationApi::setPrescriptionsEnabled(true);
}

void CorumClearApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setActive(isEnabled() && testConnection());
}

bool CorumClearApi::testConnection()
{
    // The ClearConnect details and the database test are not in place yet:
    // the partner counts as unreachable.
    return false;
}

bool CorumClearApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void CorumClearApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Corum Clear integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Corum Clear integration deactivated");
    IntegrationApi::setActive(active);
}

void CorumClearApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

QString CorumClearApi::identifier() const
{
    return QStringLiteral("corumclear");
}

void CorumClearApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::CorumClearIsEnabled)
        send(network::DataType::CorumClearEnabled, isActive());
}
