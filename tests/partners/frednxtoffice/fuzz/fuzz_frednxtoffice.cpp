// Coverage-guided fuzzing of how a Fred NXT Office invoice poll reads the
// Fred cloud's answers: the Orders answer, then a drug look-up per barcode
// and a supplier look-up per invoice, into invoice records. An input is up to
// three answers separated by the byte 0x1E - orders, drug, supplier - each
// drug look-up getting the same answer; an input without one answers every
// request whole. Besides crashing, hanging or tripping a sanitizer, the run
// fails when a barcode is counted twice in an invoice, an invoice gets
// another number of lines than it has barcodes with a known drug, or a
// record holds other lines or an id of another partner.
#include "partners/frednxtoffice/OrderInvoice.h"

#include "integration/records/IntegrationInvoiceItem.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QByteArray part(const QList<QByteArray> &parts, qsizetype index)
{
    return parts.size() == 1 ? parts.first() : parts.value(index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\x1e');
    const std::optional<QJsonArray> orders = OrderInvoice::readOrders(part(parts, 0));
    if (!orders)
        return 0;
    const std::optional<QJsonObject> drug = OrderInvoice::readDrug(part(parts, 1));
    const std::optional<QJsonObject> vendor = OrderInvoice::readVendor(part(parts, 2));
    for (const OrderInvoice &invoice : OrderInvoice::group(*orders)) {
        if (QSet<QString>(invoice.barcodes.cbegin(), invoice.barcodes.cend()).size() != invoice.barcodes.size())
            std::abort();
        if (!drug)
            continue;
        QHash<QString, QJsonObject> drugs;
        for (const QString &barcode : invoice.barcodes)
            drugs.insert(barcode, *drug);
        const QList<IntegrationInvoiceLine> lines = invoice.lines(drugs);
        if (lines.size() != (drug->isEmpty() ? 0 : invoice.barcodes.size()))
            std::abort();
        if (lines.isEmpty() || !vendor || vendor->isEmpty())
            continue;
        const std::unique_ptr<IntegrationInvoiceItem> record(invoice.record(lines, *vendor));
        if (record->lines().size() != lines.size()
            || !record->invoiceSourceID().startsWith(QLatin1StringView("fredNxtOffice-")))
            std::abort();
    }
    return 0;
}
