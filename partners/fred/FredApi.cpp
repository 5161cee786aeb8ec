#include "partners/fred/FredApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/fredApiEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/fredApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/fredApiInvoicesEnabled");
} // namespace

FredApi::FredApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void FredApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    if (isEnabled())
        tryActivate();
}

bool FredApi::testConnection()
{
    // The data folder and its script table are not looked for yet: the
    // partner counts as unreachable.
    return false;
}

bool FredApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void FredApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("FRED integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("FRED integration deactivated");
    IntegrationApi::setActive(active);
}

void FredApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void FredApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredApi::identifier() const
{
    return QStringLiteral("fred");
}

void FredApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::FredIsEnabled)
        send(network::DataType::FredEnabled, isActive());
}
