#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QJSEngine>
#include <QQmlEngine>

QPointer<AutoUpdater> autoUpdaterInstance;

void qml_register_types_OstrelToolbox_AutoUpdating()
{
    qmlRegisterSingletonType<AutoUpdater>("OstrelToolbox.AutoUpdating", 1, 0, "AutoUpdater",
                                          [](QQmlEngine *, QJSEngine *) -> AutoUpdater * {
                                              AutoUpdater *updater = autoUpdaterInstance.data();
                                              if (updater)
                                                  QJSEngine::setObjectOwnership(updater, QJSEngine::CppOwnership);
                                              return updater;
                                          });
    qRegisterMetaType<AutoUpdater::ProcessState>();
    // QML reaches the value types only through their meta-types.
    qRegisterMetaType<CheckOptions>("CheckOptions");
    qRegisterMetaType<LaunchOptions>("LaunchOptions");
    qRegisterMetaType<SoftwareUpdateDetail>("SoftwareUpdateDetail");
    qRegisterMetaType<QList<SoftwareUpdateDetail>>("QList<SoftwareUpdateDetail>");
    qmlRegisterModule("OstrelToolbox.AutoUpdating", 1, 0);
}
