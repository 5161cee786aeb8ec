/*
 * Registers the module's QML types and supplies the singleton from an object that C++ creates and
 * keeps. The global pointer links the two: create reads it when an engine asks for the singleton.
 */
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include "toolbox/AutoUpdating/AutoUpdaterForeign.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QQmlModuleRegistration>
#include <QtPlugin>

// A QPointer clears itself when its object is destroyed, so create finds null and not a dangling
// address.
QPointer<AutoUpdater> autoUpdaterInstance;

AutoUpdater *AutoUpdaterForeign::create(QQmlEngine *, QJSEngine *)
{
    AutoUpdater *updater = autoUpdaterInstance.data();
    // An engine would otherwise take over what a singleton factory returns and delete it with
    // itself.
    if (updater)
        QJSEngine::setObjectOwnership(updater, QJSEngine::CppOwnership);
    return updater;
}

void qml_register_types_OstrelToolbox_AutoUpdating()
{
    qmlRegisterTypesAndRevisions<AutoUpdaterForeign>("OstrelToolbox.AutoUpdating", 1);
    qRegisterMetaType<AutoUpdater::ProcessState>();
    // QML reaches the value types only through their meta-types.
    qRegisterMetaType<CheckOptions>("CheckOptions");
    qRegisterMetaType<LaunchOptions>("LaunchOptions");
    qRegisterMetaType<SoftwareUpdateDetail>("SoftwareUpdateDetail");
    // The list needs its own registration; that of its element type does not cover it.
    qRegisterMetaType<QList<SoftwareUpdateDetail>>("QList<SoftwareUpdateDetail>");
    qmlRegisterModule("OstrelToolbox.AutoUpdating", 1, 0);
}

// Any engine of the process that imports the module runs the registration.
static const QQmlModuleRegistration autoUpdatingRegistration("OstrelToolbox.AutoUpdating",
                                                             qml_register_types_OstrelToolbox_AutoUpdating);

Q_IMPORT_PLUGIN(OstrelToolbox_AutoUpdatingPlugin)
