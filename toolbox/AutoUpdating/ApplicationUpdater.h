#pragma once

#include "toolbox/AutoUpdating/LaunchOptions.h"
#include "toolbox/AutoUpdating/SoftwareUpdateDetail.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

// An update backend: knows how to look for an update, fetch it and launch
// it. When an operation starts it reports busy; when it ends it reports, in
// this order, the updates it found (always, also when unchanged), whether an
// update waits (only on a change) and busy false; always on the main thread.
// A backend that keeps an update back says so, and why, before that.
// The task of an operation carries no result: failures show only in those
// signals and in the log.
class ApplicationUpdater : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> check(bool downloadIfFound) = 0;
    virtual QCoro::Task<void> launch(LaunchOptions options) = 0;

protected:
    // Reports the end of an operation in the order above, given the backend's
    // own flags: the details, whether an update waits (only on a change),
    // and busy false (only when it was set).
    void reportOperationEnd(const QList<SoftwareUpdateDetail> &details, bool found, bool &hasUpdate, bool &busy)
    {
        Q_EMIT updateDetailsChanged(details);
        if (found != hasUpdate) {
            hasUpdate = found;
            Q_EMIT hasUpdateChanged(found);
        }
        if (busy) {
            busy = false;
            Q_EMIT busyChanged(false);
        }
    }

Q_SIGNALS:
    void busyChanged(bool busy);
    void hasUpdateChanged(bool hasUpdate);
    void updateDetailsChanged(const QList<SoftwareUpdateDetail> &updateDetails);
    // What the operation has to say beyond whether an update waits: an update
    // the feed offers that is kept back, and why; empty when none is.
    void noticeChanged(const QString &notice);
};
