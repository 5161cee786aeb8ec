/*
 * Adds backend logging to the serial queue: both hooks only write a debug line with the values
 * they are handed and change nothing in the queue.
 */
#include "backend/db/rest/Dispatcher.h"

#include "backend/db/BackendLog.h"

namespace db::rest {

Dispatcher *Dispatcher::s_instance = nullptr;

Dispatcher::Dispatcher() = default;

Dispatcher *Dispatcher::instance()
{
    if (!s_instance)
        s_instance = new Dispatcher;
    return s_instance;
}

void Dispatcher::logProcess(bool processing, std::size_t size) const
{
    qCDebug(lcBackend).noquote() << "_process" << "_processing =" << processing << "size =" << size;
}

void Dispatcher::logRequestCompleted(std::size_t size) const
{
    qCDebug(lcBackend).noquote() << "requestCompleted" << "queue size =" << size;
}

} // namespace db::rest
