#include "partners/pyxora/PyxoraApi.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace {
const QString enabledKey = QStringLiteral("Integration/PyxoraEnabled");
}

PyxoraApi::PyxoraApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
}

bool PyxoraApi::testConnection()
{
    m_error.clear();
    Q_EMIT errorChanged();
    return true;
}

bool PyxoraApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void PyxoraApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Pyxora api activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Pyxora api deactivated");
    IntegrationApi::setActive(active);
}

void PyxoraApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

QString PyxoraApi::identifier() const
{
    return QStringLiteral("pyxora");
}

void PyxoraApi::processUploadRequest(QDateTime from, QDateTime to, bool isInitialUpload, QString)
{
    // The upload token stays out of the log. The extraction of statistics,
    // products and drug register into the buffer files is not in place yet.
    qInfo() << "Recieved request to upload: From-" << from << " To-" << to << " IsInitialUpload-" << isInitialUpload;
}
