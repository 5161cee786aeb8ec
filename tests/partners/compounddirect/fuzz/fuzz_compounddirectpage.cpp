// Coverage-guided fuzzing of the reading of a page of Compound Direct's
// script endpoint, as a poll reads each page the tenant's server sends.
// Besides crashing, hanging or tripping a sanitizer, the run fails when a
// page gives another number of records than it holds scripts, a record
// carries an id of another partner, or the medicare number and card
// position are not split as the register stores them.
#include "partners/compounddirect/ScriptPage.h"

#include "integration/records/IntegrationItem.h"

#include <QJsonArray>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::optional<ScriptPage> page =
        ScriptPage::read(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!page)
        return 0;
    const QList<IntegrationItem *> records = ScriptPage::records(page->object);
    std::vector<std::unique_ptr<IntegrationItem>> owned(records.cbegin(), records.cend());
    if (records.size() != page->object.value(QStringLiteral("scripts")).toArray().size())
        std::abort();
    for (const IntegrationItem *record : records) {
        if (!record->integrationSourceID().startsWith(QLatin1StringView("compDirect-"))
            || record->patientMedicareNumber().size() > 10 || record->patientMedicareCardPosition().size() > 1)
            std::abort();
    }
    if (page->nextToken != page->object.value(QStringLiteral("nextToken")).toString())
        std::abort();
    return 0;
}
