// Coverage-guided fuzzing of the purchase-invoice reader, which reads files
// that PosWorks writes into a shared folder, possibly while it reads them.
// An input is one file's bytes. Besides crashing, hanging or tripping a
// sanitizer, the reader fails the run if it keeps more than four address
// parts or an empty one, or hands out an invoice together with an error.
#include "partners/posworksstandalone/PosWorksInvoiceReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto invoice = PosWorksInvoiceReader::read(bytes);
    if (!invoice) {
        if (invoice.error().isEmpty())
            std::abort();
        return 0;
    }
    if (invoice->addressParts.size() > 4)
        std::abort();
    for (const QString &part : invoice->addressParts) {
        if (part.isEmpty())
            std::abort();
    }
    return 0;
}
