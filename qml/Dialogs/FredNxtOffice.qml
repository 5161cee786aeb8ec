import QtQuick
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    heading: "Fred NXT Office Settings"
    status: FredNxtOfficeApi.active
    statusDetail: FredNxtOfficeApi.error

    onApplied: FredNxtOfficeApi.start(fredNxtOfficeApiKeyTextField.text)
    onClosed: fredNxtOfficeApiKeyTextField.text = FredNxtOfficeApi.apiKey

    PartnerLabel { text: "Enabled:"; cellWidth: 110 }
    PartnerSwitch { objectName: "enabledSwitch"; integration: FredNxtOfficeApi; key: "enabled" }

    PartnerLabel { text: "Fred NXT Office API Key:"; fieldLabel: true }
    PartnerTextField {
        id: fredNxtOfficeApiKeyTextField
        objectName: "fredNxtOfficeApiKeyTextField"
        text: FredNxtOfficeApi.apiKey
        echoMode: TextInput.Password
        Layout.alignment: Qt.AlignTop
    }

    PartnerError { objectName: "errorRow"; wraps: false; text: FredNxtOfficeApi.error }
}
