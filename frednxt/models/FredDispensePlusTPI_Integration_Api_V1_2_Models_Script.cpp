/*
 * Expands the shared model definitions for the script record, outside its header.
 */
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"

namespace FredDispensePlus {

FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(FredDispensePlusTPI_Integration_Api_V1_2_Models_Script)

} // namespace FredDispensePlus
