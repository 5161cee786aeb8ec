#pragma once

#include <QQmlEngineExtensionPlugin>

// The static plugin of the module "OstrelToolbox.AutoUpdating", which its
// qmldir names. It does nothing of its own: the module's types are
// registered by the module registration; it keeps that registration and the
// qmldir resource linked in.
class OstrelToolbox_AutoUpdatingPlugin : public QQmlEngineExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)
public:
    explicit OstrelToolbox_AutoUpdatingPlugin(QObject *parent = nullptr);
};
