/*
 * Announces the module and its version 1.0 to the QML engine.
 */
#include "toolbox/Utilities/UtilitiesModule.h"

#include <QQmlEngine>

void qml_register_types_OstrelToolbox_Utilities()
{
    qmlRegisterModule("OstrelToolbox.Utilities", 1, 0);
}
