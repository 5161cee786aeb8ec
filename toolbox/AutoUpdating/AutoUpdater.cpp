/*
 * Relays one backend's state to QML and hands QML's calls to that backend. The constructor wires
 * the backend's signals to this object: busy becomes procState, and the details replace the whole
 * content of the list model. The notice text goes straight to its own object.
 */
#include "toolbox/AutoUpdating/AutoUpdater.h"

#include "toolbox/AutoUpdating/ApplicationUpdater.h"

AutoUpdater::AutoUpdater(ApplicationUpdater *backend, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_updateDetails(new aim::RangeViewListModel<QList<SoftwareUpdateDetail>>(this))
    , m_notice(new UpdateNotice(this))
{
    // Parenting the backend ties its life to this object, so m_backend stays valid for the calls
    // below.
    m_backend->setParent(this);
    connect(m_backend, &ApplicationUpdater::busyChanged, this, [this](bool busy) {
        // Repeated busy values are dropped, so procStateChanged marks a real transition.
        const ProcessState state = busy ? Running : NotRunning;
        if (state == m_procState)
            return;
        m_procState = state;
        Q_EMIT procStateChanged(state);
    });
    connect(m_backend, &ApplicationUpdater::hasUpdateChanged, this, &AutoUpdater::setHasUpdate);
    connect(m_backend, &ApplicationUpdater::updateDetailsChanged, this,
            [this](const QList<SoftwareUpdateDetail> &details) { m_updateDetails->setContainer(details); });
    connect(m_backend, &ApplicationUpdater::noticeChanged, m_notice, &UpdateNotice::setText);
}

QCoro::QmlTask AutoUpdater::checkUpdate(CheckOptions checkOptions)
{
    return m_backend->check(checkOptions.downloadIfFound);
}

QCoro::QmlTask AutoUpdater::startMaintenanceTool(LaunchOptions launchOptions)
{
    return m_backend->launch(launchOptions);
}

void AutoUpdater::setHasUpdate(bool hasUpdate)
{
    if (hasUpdate == m_hasUpdate)
        return;
    // Stored before the signal, so a handler that reads hasUpdate sees the new value.
    m_hasUpdate = hasUpdate;
    Q_EMIT hasUpdateChanged(hasUpdate);
}
