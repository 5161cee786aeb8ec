import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    heading: "Fred Dispense Plus Settings"
    status: FredNxtApi.active
    scrollable: false
    frameWidth: 600
    frameHeight: 280
    standardButtons: Dialog.Apply | Dialog.Cancel

    // An empty field keeps the stored key. The field keeps what was typed
    // when the dialog closes; it follows the stored key when that changes.
    onApplied: {
        if (fredNxtBranticAccessKeyTextField.text.length > 0)
            FredNxtApi.setFredNxtApiBranticAccessKey(fredNxtBranticAccessKeyTextField.text)
    }

    PartnerLabel { text: "Enabled:"; cellWidth: 110 }
    PartnerSwitch {
        objectName: "enabledSwitch"
        integration: FredNxtApi
        key: "enabled"
        Layout.alignment: Qt.AlignLeft
    }

    PartnerLabel { text: "Fred Access Key(Brantic):"; cellWidth: 150; wrapMode: Text.WordWrap }
    PartnerTextField {
        id: fredNxtBranticAccessKeyTextField
        objectName: "fredNxtBranticAccessKeyTextField"
        cellWidth: 400
        text: FredNxtApi.fredNxtBranticAccessKey
        echoMode: TextInput.Password
    }
}
