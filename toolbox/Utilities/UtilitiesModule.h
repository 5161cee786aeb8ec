#pragma once

// Registers the module "OstrelToolbox.Utilities" 1.0. No document of the
// program imports it yet; it is registered so that one can.
void qml_register_types_OstrelToolbox_Utilities();
