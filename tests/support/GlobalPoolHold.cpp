/*
 * Only passes Qt's global pool and the number two to PoolHold.
 */
#include "tests/support/GlobalPoolHold.h"

#include <QThreadPool>

namespace tvtest {

GlobalPoolHold::GlobalPoolHold()
    : PoolHold(QThreadPool::globalInstance(), 2)
{
}

} // namespace tvtest
