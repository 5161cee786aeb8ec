#include "partners/z/ZApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/zApiEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/zApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/zApiInvoicesEnabled");
const QString deactivated = QStringLiteral("Z Software integration deactivated");
} // namespace

ZApi::ZApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

void ZApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
}

bool ZApi::testConnection()
{
    return m_tokenDate == QDateTime::currentDateTimeUtc().date();
}

bool ZApi::tryActivate()
{
    // The daily login that renews the token is not in place yet.
    setActive(testConnection());
    return isActive();
}

void ZApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Z Software integration activated");
    else if (!active && isActive())
        qInfo().noquote() << deactivated;
    IntegrationApi::setActive(active);
}

void ZApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled) {
        if (isActive())
            qInfo().noquote() << deactivated;
        IntegrationApi::setActive(false);
    }
}

void ZApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void ZApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString ZApi::identifier() const
{
    return QStringLiteral("z");
}

void ZApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::ZIsEnabled)
        send(network::DataType::ZEnabled, isActive());
}
