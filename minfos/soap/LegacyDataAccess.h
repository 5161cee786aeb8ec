#pragma once

#include "minfos/soap/wsdl_LegacyDataAccessService.h"

// The LegacyDataAccess contracts keep their generated names (Q1__Record,
// Q1__Field, Q1__FindRecordsRequest): the integration uses them as they
// are. Records in a reply are read as Q1__Record even when the server sends
// a RecordWithRowVersion; the list holds shared pointers because the class
// is polymorphic.
namespace Legacy {
using ArrayOfField = Q1__ArrayOfField;
} // namespace Legacy
