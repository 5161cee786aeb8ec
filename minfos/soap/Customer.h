#pragma once

#include "minfos/soap/wsdl_CustomerService.h"

// The Customer contracts under their own names (see Script.h for why these
// are aliases). The enumerations keep their generated names (Q1__Sex,
// Q1__CustomerStatus, __FacilityType): those are the names the generated
// readers put in their log lines.
namespace Customer {
using Address = Q1__Address;
using ArrayOfCustomer = Q1__ArrayOfCustomer;
using ArrayOfCustomerIdentifier = Q1__ArrayOfCustomerIdentifier;
using ArrayOfint = Q2__ArrayOfint;
using Customer = Q1__Customer;
using CustomerIdentifier = Q1__CustomerIdentifier;
using FacilityKey = Q1__FacilityKey;
using GetCustomersRequest = Q1__GetCustomersRequest;
} // namespace Customer
