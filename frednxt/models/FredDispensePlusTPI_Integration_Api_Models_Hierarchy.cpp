/*
 * Expands the shared model definitions for the hierarchy record, outside its header.
 */
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Hierarchy.h"

namespace FredDispensePlus {

FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(FredDispensePlusTPI_Integration_Api_Models_Hierarchy)

} // namespace FredDispensePlus
