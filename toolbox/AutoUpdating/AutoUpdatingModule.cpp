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
    qmlRegisterModule("OstrelToolbox.AutoUpdating", 1, 0);
}
