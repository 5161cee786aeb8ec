#include "toolbox/vpk/StartupUpdater.h"

#include "toolbox/vpkc/vpkc.h"

namespace vpk {

void runVelopackApp()
{
    vpkc_app_run(nullptr);
}

StartupUpdater::StartupUpdater(const QString &feedLocation)
    : m_feedLocation(feedLocation)
{
}

bool StartupUpdater::checkAndUpdate()
{
    return false;
}

} // namespace vpk
