// Coverage-guided fuzzing of what the agent reads from the cloud analytics
// service: the wanted uploads (the reply to the upload-request query, down
// to the dates of each range) and the log-in reply. Besides crashing,
// hanging or tripping a sanitizer, the run fails when a model read from a
// reply does not read back the same from its own JSON.
#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"
#include "cloud/pyxora/PYXC_LoginResponse.h"
#include "cloud/pyxora/PYXC_Replies.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

namespace {

template<typename Model>
void checkRoundTrip(const Model &model)
{
    const QString json = model.asJson();
    const Model again(json);
    if (again.asJson() != json || again.isValid() != model.isValid())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    for (const PyxoraCloud::PYXC_LastEtlQueue_inner &entry : PyxoraCloud::latestUploadsOf(reply)) {
        checkRoundTrip(entry);
        if (entry.is_update_request_Set() && entry.is_update_request_Valid()) {
            const auto range = entry.getUpdateRequest();
            (void)QDateTime::fromString(range.getFrom(), Qt::ISODateWithMs).toLocalTime();
            (void)QDateTime::fromString(range.getTo(), Qt::ISODateWithMs).toLocalTime();
        }
    }
    checkRoundTrip(PyxoraCloud::PYXC_LoginResponse(reply));
    (void)PyxoraCloud::truthOf(reply);
    return 0;
}
