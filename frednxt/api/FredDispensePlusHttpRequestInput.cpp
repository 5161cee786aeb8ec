/*
 * Starts a request from its address and method; the other fields keep their defaults.
 */
#include "frednxt/api/FredDispensePlusHttpRequestInput.h"

namespace FredDispensePlus {

FredDispensePlusHttpRequestInput::FredDispensePlusHttpRequestInput(const QString &v_url_str, const QString &v_http_method)
    : url_str(v_url_str)
    , http_method(v_http_method)
{
}

} // namespace FredDispensePlus
