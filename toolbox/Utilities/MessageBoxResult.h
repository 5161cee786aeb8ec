#pragma once

#include "toolbox/Utilities/MessageButton.h"

#include <QDebug>
#include <QMetaType>

// The answer to a message box: the button chosen and its role.
struct MessageBoxResult {
    Q_GADGET
    Q_PROPERTY(MessageButton::ButtonRole role MEMBER role)
    Q_PROPERTY(MessageButton::StandardButton standardButton MEMBER standardButton)

public:
    MessageButton::ButtonRole role = MessageButton::AcceptRole;
    MessageButton::StandardButton standardButton = MessageButton::NoButton;
};

// "MessageBoxResult(<role>, <button as a flag set>)".
QDebug operator<<(QDebug debug, const MessageBoxResult &result);
