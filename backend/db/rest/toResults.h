#pragma once

#include "backend/db/Db.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_200_response.h"

#include <QString>

namespace db::rest {

// How the cloud register's answer to a posting reads: one {"responseID",
// "responseMessage"} map per entry of its result list, in the reply's order,
// with "sourceID" when the entry names its record, or "(%1) %2" with the
// error type and text. A reply without a readable
// result list is an error even with a 2xx status: an empty success would
// let the caller drop the items and move its window past them. Failures are
// logged under the operation's name.
Db::AddResult toResults(const char *operation, const bcloud::PXC_Post_incoming_invoice_200_response &reply,
                        int errorType, int httpStatus, const QString &errorText);

} // namespace db::rest
