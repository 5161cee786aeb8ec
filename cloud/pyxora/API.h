#pragma once

#include "cloud/pyxora/Client.h"

#include <memory>

namespace PyxoraCloud {

class General;

// The base of the analytics link's request wrappers: holds a login state
// and hands log-in and log-out to it. A wrapper keeps the state it was made
// with, so a re-login after a rejected request goes to that state even when
// the link has been initialised again since.
class API : public Client
{
public:
    explicit API(std::shared_ptr<General> general);

    void authorise(const PYXC_LoginRequest &request) override;
    void unauthorise() override;

protected:
    ~API();

    std::shared_ptr<General> general;
};

} // namespace PyxoraCloud
