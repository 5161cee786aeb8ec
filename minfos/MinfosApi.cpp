#include "minfos/MinfosApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/minfosEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/MinfosApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/MinfosApiInvoicesEnabled");
} // namespace

MinfosApi::MinfosApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void MinfosApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    if (isEnabled())
        setActive(testConnection());
}

bool MinfosApi::testConnection()
{
    // The SOAP probe is not in place yet: Minfos counts as unreachable.
    return false;
}

bool MinfosApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void MinfosApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Minfos integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Minfos integration deactivated");
    IntegrationApi::setActive(active);
}

void MinfosApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void MinfosApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void MinfosApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString MinfosApi::identifier() const
{
    return QStringLiteral("minfos");
}

void MinfosApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::MinfosIsEnabled)
        send(network::DataType::MinfosEnabled, isActive());
}
