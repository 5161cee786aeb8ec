/*
 * Expands the shared model definitions for the prescriber record, outside its header.
 */
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber.h"

namespace FredDispensePlus {

FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(FredDispensePlusTPI_Integration_Api_V1_1_Models_Prescriber)

} // namespace FredDispensePlus
