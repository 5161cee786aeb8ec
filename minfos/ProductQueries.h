#pragma once

#include "minfos/soap/Product.h"

#include <QList>

namespace Minfos {

// The two ways the caches ask the Product service for products, by product
// code and by MNPN, told apart only by their names; the cache code is
// written once for both. Each request carries its list alone.
struct ProductsByCode {
    using Parameters = Product::TNS__GetProducts;
    using Response = Product::TNS__GetProductsResponse;
    static constexpr auto call = &Product::ProductService::getProducts;
    static constexpr auto asyncCall = &Product::ProductService::asyncGetProducts;
    static constexpr auto done = &Product::ProductService::getProductsDone;

    static Parameters parameters(const QList<int> &codes)
    {
        Product::ArrayOfint list;
        list.setInt(codes);
        Product::GetProductsRequest request;
        request.setProductCodes(list);
        Parameters parameters;
        parameters.setRequest(request);
        return parameters;
    }
    static bool hasResult(const Response &response) { return response.hasValueForGetProductsResult(); }
    static QList<Product::Product> products(const Response &response)
    {
        return response.getProductsResult().product();
    }
};

struct ProductsByMnpn {
    using Parameters = Product::TNS__GetProductsByMnpns;
    using Response = Product::TNS__GetProductsByMnpnsResponse;
    static constexpr auto call = &Product::ProductService::getProductsByMnpns;
    static constexpr auto asyncCall = &Product::ProductService::asyncGetProductsByMnpns;
    static constexpr auto done = &Product::ProductService::getProductsByMnpnsDone;

    static Parameters parameters(const QList<int> &mnpns)
    {
        Product::ArrayOfint list;
        list.setInt(mnpns);
        Product::GetProductsByMnpnsRequest request;
        request.setMnpns(list);
        Parameters parameters;
        parameters.setRequest(request);
        return parameters;
    }
    static bool hasResult(const Response &response) { return response.hasValueForGetProductsByMnpnsResult(); }
    static QList<Product::Product> products(const Response &response)
    {
        return response.getProductsByMnpnsResult().product();
    }
};

} // namespace Minfos
