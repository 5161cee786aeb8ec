/*
 * Expands the shared model definitions for the patient record, outside its header.
 */
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"

namespace FredDispensePlus {

FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient)

} // namespace FredDispensePlus
