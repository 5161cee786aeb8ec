/*
 * Copies the fields of a product reply into a ProductRecord and searches its AMT references for
 * the TPP code.
 */
#include "minfos/ProductRecord.h"

#include "minfos/soap/Product.h"

namespace Minfos {

ProductRecord ProductRecord::fromProduct(const Product::Product &product)
{
    ProductRecord record;
    record.prodNo = product.code();
    record.mnpn = product.mnpn();
    record.drugSchedule = product.drugSchedule();
    record.name = product.name();
    record.quantityPerPackage = product.quantityPerPackage();
    const QList<Product::AMTReference> references = product.aMTReferences().aMTReference();
    for (const Product::AMTReference &reference : references) {
        // Trimmed and lower-cased before comparing, so " TPP " matches while "tppx" does not.
        if (reference.referenceSet().trimmed().toLower() == u"tpp") {
            record.tpp = reference.conceptCode();
            break;
        }
    }
    return record;
}

} // namespace Minfos
