#pragma once

#include "frednxt/client/Client.h"
#include "frednxt/client/General.h"

#include <memory>

namespace FredDispensePlus {

// The second base of every job class: the configuration its requests use.
class API : public Client
{
public:
    explicit API(std::shared_ptr<General> general);

protected:
    std::shared_ptr<General> general;
};

} // namespace FredDispensePlus
