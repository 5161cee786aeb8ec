#pragma once

#include "minfos/soap/wsdl_PrescriberService.h"

// The Prescriber contracts under their own names (see Script.h for why these
// are aliases). Q4__PrescriberType keeps its generated name, the one its
// reader puts in its log line.
namespace Prescriber {
using Address = Q4__Address;
using ArrayOfint = Q2__ArrayOfint;
using ArrayOfPrescriber = Q4__ArrayOfPrescriber;
using ArrayOfPrescriberIdentifier = Q4__ArrayOfPrescriberIdentifier;
using GetPrescribersRequest = Q4__GetPrescribersRequest;
using Prescriber = Q4__Prescriber;
using PrescriberIdentifier = Q4__PrescriberIdentifier;
} // namespace Prescriber
