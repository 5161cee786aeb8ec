// Coverage-guided fuzzing of the Fred NXT client's models, read from the Fred
// cloud's JSON replies the way the API classes read them: the body as an
// array, each element into one model (dispensed scripts, patients,
// prescribers, products, and the scripts and patients of the older APIs).
// Besides crashing, hanging or tripping a sanitizer, the run fails when the
// list does not keep one model per element, or when a model does not read
// back the same from its own JSON.
#include "frednxt/models/FredDispensePlusHelpers.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Product.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>

using namespace FredDispensePlus;

namespace {

template<typename Model>
void readList(const QJsonDocument &document)
{
    const QJsonArray array = document.array();
    QList<Model> list;
    for (const QJsonValue element : array) {
        Model model;
        fromJsonValue(model, element);
        list.append(model);
    }
    if (list.size() != array.size())
        std::abort();
    for (const Model &model : list) {
        const QString json = model.asJson();
        Model again;
        again.fromJson(json);
        if (again.asJson() != json || again.isValid() != model.isValid())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // As the API classes do: the body's text, cut at the first NUL.
    QByteArray bytes = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).toUtf8();
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);

    readList<FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>(document);
    readList<FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient>(document);
    readList<FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber>(document);
    readList<FredDispensePlusTPI_Integration_Api_Models_Product>(document);
    readList<FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script>(document);
    readList<FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient>(document);
    return 0;
}
