import QtQml

// A partner integration as the main page reads it.
QtObject {
    property bool enabled: false
    property bool active: false
    property string error: ""
    property string missingRecords: ""
}
