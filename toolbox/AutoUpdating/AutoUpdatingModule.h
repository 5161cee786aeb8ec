#pragma once

#include "toolbox/AutoUpdating/AutoUpdater.h"

#include <QPointer>

// The one AutoUpdater of the process, for the module's QML singleton. The
// start-up sequence sets it; it reads null once that object is gone.
extern QPointer<AutoUpdater> autoUpdaterInstance;

// Registers the module "OstrelToolbox.AutoUpdating" 1.0 with its singleton
// AutoUpdater, which the engine never owns. The module registration made at
// start-up runs it when an engine of the process first imports the module;
// its qmldir lies at ":/OstrelToolbox/AutoUpdating/qmldir" and names the
// static plugin OstrelToolbox_AutoUpdatingPlugin.
void qml_register_types_OstrelToolbox_AutoUpdating();
