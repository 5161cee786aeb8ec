#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace db {

// The object every caller puts into its tokens; made before the application
// object exists and kept until process exit.
QObject *cancelContext();

// Handed to every backend operation. An operation whose flag is set before
// it has started is not run, and the SQL Server backend's caller stops
// waiting for one whose flag is set while it runs (the work itself ends at
// its next step). A caller that gives up on an operation sets the flag, so
// that whoever shares the token sees it. The flag is read and set on the
// caller's thread only.
struct Cancel {
    QPointer<QObject> context;
    std::shared_ptr<bool> cancelled;

    bool isCancelled() const { return cancelled && *cancelled; }
    void cancel() const
    {
        if (cancelled)
            *cancelled = true;
    }

    // A fresh token: context cancelContext(), a new flag holding false.
    static Cancel fresh() { return Cancel{cancelContext(), std::make_shared<bool>(false)}; }
};

} // namespace db
