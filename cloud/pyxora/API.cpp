/*
 * Passes log-in and log-out on to the login state given at construction; with a null state each
 * call only writes a debug line and returns, telling its caller nothing.
 */
#include "cloud/pyxora/API.h"

#include "cloud/pyxora/General.h"

#include <QDebug>

namespace PyxoraCloud {

API::API(std::shared_ptr<General> general)
    : general(std::move(general))
{
}

API::~API() = default;

void API::authorise(const PYXC_LoginRequest &request)
{
    if (!general) {
        qDebug() << "PyxoraCloud::API::authorise" << "General API is not initialised";
        return;
    }
    general->authorise(request);
}

void API::unauthorise()
{
    if (!general) {
        qDebug() << "PyxoraCloud::API::unauthorise" << "General API is not initialised";
        return;
    }
    general->unauthorise();
}

} // namespace PyxoraCloud
