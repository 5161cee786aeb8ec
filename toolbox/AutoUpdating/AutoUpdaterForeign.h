#pragma once

#include "toolbox/AutoUpdating/AutoUpdater.h"

#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Makes AutoUpdater the QML singleton "AutoUpdater" of the module without
// changing the class itself. The engine gets the one instance the start-up
// sequence stored, or null before it exists and after it is gone, and never
// owns it.
struct AutoUpdaterForeign {
    Q_GADGET
    QML_FOREIGN(AutoUpdater)
    QML_SINGLETON
    QML_NAMED_ELEMENT(AutoUpdater)
public:
    static AutoUpdater *create(QQmlEngine *, QJSEngine *);
};
