#pragma once

#include "toolbox/AutoUpdating/CheckOptions.h"
#include "toolbox/AutoUpdating/LaunchOptions.h"
#include "toolbox/AutoUpdating/RangeViewListModel.h"
#include "toolbox/AutoUpdating/SoftwareUpdateDetail.h"
#include "toolbox/AutoUpdating/UpdateNotice.h"

#include <QAbstractItemModel>
#include <QCoro/QCoroQmlTask>
#include <QList>
#include <QObject>

class ApplicationUpdater;

// What QML sees of one update backend: whether an operation runs, whether an
// update waits and the updates found last. It owns the backend and passes
// every call on at once; callers that must not overlap test procState first.
class AutoUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ProcessState procState READ procState NOTIFY procStateChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY hasUpdateChanged)
    Q_PROPERTY(QAbstractItemModel *updateDetails READ updateDetails CONSTANT FINAL)
    // Whether this run began with an update that it found at start-up and
    // could not apply (the installed version runs instead), or in the place
    // of an update that did not take the program's place. The window then
    // leaves the next look to the periodic one: a look at once would only
    // fetch the package that just failed again. Set before the window is
    // made, and read only when it looks, so it signals no change.
    Q_PROPERTY(bool startupUpdateFailed READ startupUpdateFailed WRITE setStartupUpdateFailed FINAL)
    // What the last look had to say beyond whether an update waits (an
    // update kept back, and why), for the window to show.
    Q_PROPERTY(UpdateNotice *notice READ notice CONSTANT FINAL)
public:
    enum ProcessState { NotRunning = 0, Running = 1 };
    Q_ENUM(ProcessState)

    explicit AutoUpdater(ApplicationUpdater *backend, QObject *parent = nullptr);

    ProcessState procState() const { return m_procState; }
    bool hasUpdate() const { return m_hasUpdate; }
    bool startupUpdateFailed() const { return m_startupUpdateFailed; }
    void setStartupUpdateFailed(bool failed) { m_startupUpdateFailed = failed; }
    QAbstractItemModel *updateDetails() const { return m_updateDetails; }
    UpdateNotice *notice() const { return m_notice; }

    Q_INVOKABLE QCoro::QmlTask checkUpdate(CheckOptions checkOptions = CheckOptions());
    Q_INVOKABLE QCoro::QmlTask startMaintenanceTool(LaunchOptions launchOptions = LaunchOptions());
    Q_INVOKABLE CheckOptions createCheckOptions() const { return CheckOptions(); }
    Q_INVOKABLE LaunchOptions createLaunchOptions() const { return LaunchOptions(); }

Q_SIGNALS:
    void procStateChanged(AutoUpdater::ProcessState procState);
    void hasUpdateChanged(bool hasUpdate);

private Q_SLOTS:
    void setHasUpdate(bool hasUpdate);

private:
    ApplicationUpdater *m_backend;
    ProcessState m_procState = NotRunning;
    aim::RangeViewListModel<QList<SoftwareUpdateDetail>> *m_updateDetails;
    bool m_hasUpdate = false;
    bool m_startupUpdateFailed = false;
    UpdateNotice *m_notice;
};
