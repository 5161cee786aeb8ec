#pragma once

#include <QFlags>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The roles and standard buttons of a message box, for QML as the enumerations
// of "MessageButton" (no objects). The values are those of Qt's widget
// message box, so that a presenter can hand them on as they are.
namespace MessageButton {
Q_NAMESPACE
QML_ELEMENT

enum ButtonRole : int {
    InvalidRole = -1,
    AcceptRole = 0,
    RejectRole = 1,
    DestructiveRole = 2,
    ActionRole = 3,
    HelpRole = 4,
    YesRole = 5,
    NoRole = 6,
    ResetRole = 7,
    ApplyRole = 8,
    NRoles = 9,
};
Q_ENUM_NS(ButtonRole)

enum StandardButton : int {
    NoButton = 0x00000000,
    Ok = 0x00000400,
    Save = 0x00000800,
    SaveAll = 0x00001000,
    Open = 0x00002000,
    Yes = 0x00004000,
    YesToAll = 0x00008000,
    No = 0x00010000,
    NoToAll = 0x00020000,
    Abort = 0x00040000,
    Retry = 0x00080000,
    Ignore = 0x00100000,
    Close = 0x00200000,
    Cancel = 0x00400000,
    Discard = 0x00800000,
    Help = 0x01000000,
    Apply = 0x02000000,
    Reset = 0x04000000,
    RestoreDefaults = 0x08000000,
    FirstButton = Ok,
    LastButton = RestoreDefaults,
};
Q_DECLARE_FLAGS(StandardButtons, StandardButton)
Q_FLAG_NS(StandardButtons)

} // namespace MessageButton

Q_DECLARE_OPERATORS_FOR_FLAGS(MessageButton::StandardButtons)
