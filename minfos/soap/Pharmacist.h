#pragma once

#include "minfos/soap/wsdl_PharmacistService.h"

// The Pharmacist contracts under their own names (see Script.h for why these
// are aliases).
namespace Pharmacist {
using Address = Q1__Address;
using ArrayOfint = Q2__ArrayOfint;
using ArrayOfPharmacist = Q1__ArrayOfPharmacist;
using ArrayOfPharmacistIdentifier = Q1__ArrayOfPharmacistIdentifier;
using GetPharmacistsRequest = Q1__GetPharmacistsRequest;
using Pharmacist = Q1__Pharmacist;
using PharmacistIdentifier = Q1__PharmacistIdentifier;
} // namespace Pharmacist
