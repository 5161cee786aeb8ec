/*
 * Supplies the single queue object, made on the first call of instance, and the debug lines for
 * the base class's two logging hooks; the queueing itself is inherited.
 */
#include "cloud/pyxora/Dispatcher.h"

#include <QDebug>

namespace PyxoraCloud {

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
    qDebug() << "PyxoraCloud::Dispatcher::_process" << "_processing =" << processing << "size =" << size;
}

void Dispatcher::logRequestCompleted(std::size_t size) const
{
    qDebug() << "PyxoraCloud::Dispatcher::requestCompleted" << "queue size =" << size;
}

} // namespace PyxoraCloud
