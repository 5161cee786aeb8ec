/*
 * Holds references to the registration and resource functions so that a static link keeps both.
 * Neither is called here.
 */
#include "toolbox/AutoUpdating/OstrelToolbox_AutoUpdatingPlugin.h"

#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

int qInitResources_OstrelToolbox_AutoUpdating();

OstrelToolbox_AutoUpdatingPlugin::OstrelToolbox_AutoUpdatingPlugin(QObject *parent)
    : QQmlEngineExtensionPlugin(parent)
{
    // The volatile locals force the addresses to be really stored.
    [[maybe_unused]] volatile auto registration = &qml_register_types_OstrelToolbox_AutoUpdating;
    [[maybe_unused]] volatile auto resources = &qInitResources_OstrelToolbox_AutoUpdating;
}
