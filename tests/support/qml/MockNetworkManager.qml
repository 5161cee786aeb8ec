import QtQml

// The message-bus facade: the terminals connected over the LAN.
QtObject {
    property var connectionNames: []
}
