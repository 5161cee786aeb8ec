#pragma once

// Registers the module "OstrelToolbox.Utilities" 1.0: the singleton
// CriticalMessageBox and the MessageButton enumerations. The QML tooling
// writes it from the module's classes; an import of the module in any engine
// runs it, and its static plugin refers to it.
void qml_register_types_OstrelToolbox_Utilities();
