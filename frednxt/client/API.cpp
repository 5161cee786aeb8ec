/*
 * Stores the shared configuration that job classes copy into their queued work.
 */
#include "frednxt/client/API.h"

namespace FredDispensePlus {

API::API(std::shared_ptr<General> general)
    : general(std::move(general))
{
}

} // namespace FredDispensePlus
