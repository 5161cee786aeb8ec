#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

// An update backend: knows how to look for an update and fetch it. It
// reports busy (true when an operation starts, false when it ends) and
// whether an update waits, always on the main thread; the task of an
// operation carries no result.
class ApplicationUpdater : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<void> check(bool downloadIfFound) = 0;

Q_SIGNALS:
    void busyChanged(bool busy);
    void hasUpdateChanged(bool hasUpdate);
};
