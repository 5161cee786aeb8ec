#pragma once

#include "toolbox/Utilities/MessageButton.h"

#include <QMetaType>
#include <QString>

// What a message box shows: a value that QML fills in and hands to
// CriticalMessageBox::prompt.
struct MessageBoxConfiguration {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QString informativeText MEMBER informativeText)
    Q_PROPERTY(MessageButton::StandardButtons standardButtons MEMBER standardButtons)
    Q_PROPERTY(MessageButton::StandardButton defaultButton MEMBER defaultButton)

public:
    QString title;
    QString text;
    QString informativeText;
    MessageButton::StandardButtons standardButtons{};
    MessageButton::StandardButton defaultButton = MessageButton::NoButton;
};
