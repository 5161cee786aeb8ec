#pragma once

#include "toolbox/Utilities/CriticalMessageBox.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// Makes CriticalMessageBox the QML singleton "CriticalMessageBox" without
// touching the class. The engine gets the process's first object, which it
// never owns; null while there is none.
struct CriticalMessageBoxForeign {
    Q_GADGET
    QML_FOREIGN(CriticalMessageBox)
    QML_SINGLETON
    QML_NAMED_ELEMENT(CriticalMessageBox)

public:
    static CriticalMessageBox *create(QQmlEngine *, QJSEngine *)
    {
        CriticalMessageBox *box = CriticalMessageBox::instance();
        if (box)
            QJSEngine::setObjectOwnership(box, QJSEngine::CppOwnership);
        return box;
    }
};
