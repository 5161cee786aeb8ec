#pragma once

#include "minfos/soap/wsdl_ProductService.h"

// The Product contracts under their own names (see Script.h for why these
// are aliases), those of the operations the integration never sends
// included.
namespace Product {
using AMTReference = Q1__AMTReference;
using ArrayOfAMTReference = Q1__ArrayOfAMTReference;
using ArrayOfCautionaryAdvisoryLabel = Q1__ArrayOfCautionaryAdvisoryLabel;
using ArrayOfint = Q2__ArrayOfint;
using ArrayOfProduct = Q1__ArrayOfProduct;
using ArrayOfProductCategory = Q1__ArrayOfProductCategory;
using ArrayOfProductIdentifier = Q1__ArrayOfProductIdentifier;
using ArrayOfstring = Q2__ArrayOfstring;
using ArrayOfUpdateCategory = Q1__ArrayOfUpdateCategory;
using ArrayOfUpdateCategoryType = Q1__ArrayOfUpdateCategoryType;
using CautionaryAdvisoryLabel = Q1__CautionaryAdvisoryLabel;
using FormAttributes = Q1__FormAttributes;
using GetProductsByMnpnsRequest = Q1__GetProductsByMnpnsRequest;
using GetProductsRequest = Q1__GetProductsRequest;
using Product = Q1__Product;
using ProductCategory = Q1__ProductCategory;
using ProductIdentifier = Q1__ProductIdentifier;
using UpdateCategory = Q1__UpdateCategory;
using UpdateCategoryType = Q1__UpdateCategoryType;
using UpdateProductCategoriesResult = Q1__UpdateProductCategoriesResult;
using UpdateProductPreferredSupplierResult = Q1__UpdateProductPreferredSupplierResult;
} // namespace Product
