// Coverage-guided fuzzing of the cloud integration client's models, read
// from JSON: the reply to a batch of invoices or prescriptions (read down to
// each result's code, message and source id, as the backend reads it) and
// the request bodies. Besides crashing, hanging or tripping a sanitizer, the
// run fails when a model does not read back the same from its own JSON.
#include "cloud/bcloud/PXC_Post_incoming_invoice_200_response.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_request.h"
#include "cloud/bcloud/PXC_Post_incoming_prescription_request.h"

#include <cstdint>
#include <cstdlib>

namespace {

template<typename Model>
Model checkRoundTrip(const QString &text)
{
    const Model model(text);
    const QString json = model.asJson();
    const Model again(json);
    if (again.asJson() != json || again.isValid() != model.isValid())
        std::abort();
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const auto reply = checkRoundTrip<bcloud::PXC_Post_incoming_invoice_200_response>(text);
    if (reply.is_results_Set()) {
        for (const bcloud::PXC_ResponseWrapper &entry : reply.getResults()) {
            const bcloud::PXC_Response response = entry.getResponse();
            (void)QStringLiteral("%1 %2 %3").arg(response.getCode()).arg(response.getMessage(), entry.getSourceId());
        }
    }
    checkRoundTrip<bcloud::PXC_Post_incoming_invoice_request>(text);
    checkRoundTrip<bcloud::PXC_Post_incoming_prescription_request>(text);
    return 0;
}
