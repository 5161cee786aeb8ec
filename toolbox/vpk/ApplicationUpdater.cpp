#include "toolbox/vpk/ApplicationUpdater.h"

namespace vpk {

ApplicationUpdater::ApplicationUpdater(QObject *parent)
    : ::ApplicationUpdater(parent)
{
}

QCoro::Task<void> ApplicationUpdater::check(bool)
{
    Q_EMIT busyChanged(true);
    Q_EMIT busyChanged(false);
    co_return;
}

} // namespace vpk

::ApplicationUpdater *createApplicationUpdater()
{
    return new vpk::ApplicationUpdater();
}
