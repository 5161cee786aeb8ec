/*
 * Hands the network namespace given at construction to a ServiceThread; the reference must stay
 * valid.
 */
#include "tests/support/NamespaceThread.h"

#include "tests/support/NetworkNamespace.h"

namespace tvtest {

NamespaceThread::NamespaceThread(const NetworkNamespace &networkNamespace)
    : m_namespace(networkNamespace)
{
}

bool NamespaceThread::enter()
{
    return m_namespace.enterThisThread();
}

} // namespace tvtest
