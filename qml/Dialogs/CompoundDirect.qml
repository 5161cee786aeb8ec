import QtQuick
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    heading: "Compound Direct Settings"
    status: CompoundDirectApi.active
    statusDetail: CompoundDirectApi.error

    onApplied: CompoundDirectApi.start(keyTextField.text, secretTextField.text, domainTextField.text)
    // The getters have no change signal: what Apply stored shows once the
    // dialog closes.
    onClosed: {
        keyTextField.text = CompoundDirectApi.getApiKey()
        secretTextField.text = CompoundDirectApi.getApiSecret()
        domainTextField.text = CompoundDirectApi.getDomainName()
    }

    PartnerLabel { text: "Enabled:"; cellWidth: 110 }
    PartnerSwitch { objectName: "enabledSwitch"; integration: CompoundDirectApi; key: "enabled" }

    PartnerLabel { text: "API Key:"; fieldLabel: true }
    PartnerTextField {
        id: keyTextField
        objectName: "keyTextField"
        text: CompoundDirectApi.getApiKey()
        echoMode: TextInput.Password
        Layout.alignment: Qt.AlignTop
    }

    PartnerLabel { text: "API Secret:"; fieldLabel: true }
    PartnerTextField {
        id: secretTextField
        objectName: "secretTextField"
        text: CompoundDirectApi.getApiSecret()
        echoMode: TextInput.Password
        Layout.alignment: Qt.AlignTop
    }

    PartnerLabel { text: "API Pharmacy Domain:"; fieldLabel: true }
    PartnerTextField { id: domainTextField; objectName: "domainTextField"; text: CompoundDirectApi.getDomainName() }

    PartnerError { objectName: "errorRow"; text: CompoundDirectApi.error }
}
