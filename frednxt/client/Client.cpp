/*
 * Hands both static calls to the process-wide Dispatcher, so the first call also starts that
 * Dispatcher's thread.
 */
#include "frednxt/client/Client.h"

#include "frednxt/client/Dispatcher.h"

namespace FredDispensePlus {

void Client::enqueue(const std::function<void()> &job)
{
    Dispatcher::instance()->enqueue(job);
}

void Client::requestCompleted()
{
    Dispatcher::instance()->requestCompleted();
}

} // namespace FredDispensePlus
