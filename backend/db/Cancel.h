#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

namespace db {

// The object every caller puts into its tokens; made before the application
// object exists and kept until process exit.
QObject *cancelContext();

// Handed to every backend operation. Operations always run to their end and
// deliver their result: nothing consults the flag today, but callers hand
// over a fresh one each time so a cancel can be added without new plumbing.
struct Cancel {
    QPointer<QObject> context;
    std::shared_ptr<bool> cancelled;

    // A fresh token: context cancelContext(), a new flag holding false.
    static Cancel fresh() { return Cancel{cancelContext(), std::make_shared<bool>(false)}; }
};

} // namespace db
