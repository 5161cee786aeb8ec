#pragma once

#include "toolbox/AutoUpdating/ApplicationUpdater.h"

namespace vpk {

// The update backend over the Velopack release feed. This build has no
// update client library to ask, so a check finds nothing: it reports busy
// for its duration and no update.
class ApplicationUpdater : public ::ApplicationUpdater
{
    Q_OBJECT
public:
    explicit ApplicationUpdater(QObject *parent = nullptr);

    QCoro::Task<void> check(bool downloadIfFound) override;
};

} // namespace vpk

// The backend the program updates itself with; the caller owns it.
::ApplicationUpdater *createApplicationUpdater();
