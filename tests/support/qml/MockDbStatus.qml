import QtQml

// The backend status object (Client.database): version 0 while a check runs,
// -1 when there is no database; the detail is the error behind the message.
QtObject {
    property int dbVersion: 0
    property bool dbAuthorized: false
    property string dbAuthorizationMessage: ""
    property string dbAuthorizationDetail: ""
}
