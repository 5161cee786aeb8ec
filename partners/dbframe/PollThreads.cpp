/*
 * Builds the pool on the first call, once even when several threads race, and returns that pointer
 * thereafter.
 */
#include "partners/dbframe/PollThreads.h"

#include <QThreadPool>

namespace dbframe {

QThreadPool *PollThreads::pool()
{
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(count);
        made->setObjectName(QStringLiteral("Partner polls"));
        return made;
    }();
    return threads;
}

} // namespace dbframe
