import QtQuick
import QtQuick.Layouts
import "../Items" as Items

// qmllint disable unqualified
PartnerDialog {
    heading: "Fred Office Settings"
    status: FredOfficeApi.active
    statusDetail: FredOfficeApi.error

    onApplied: FredOfficeApi.start(serverNameTextField.text, databaseNameTextField.text, usernameTextField.text,
                                   passwordTextField.text)
    onClosed: {
        serverNameTextField.text = FredOfficeApi.serverName
        databaseNameTextField.text = FredOfficeApi.databaseName
        usernameTextField.text = FredOfficeApi.username
        passwordTextField.text = FredOfficeApi.password
    }

    PartnerLabel { text: "Enabled:"; Layout.alignment: Qt.AlignRight }
    PartnerSwitch {
        objectName: "enabledSwitch"
        integration: FredOfficeApi
        key: "enabled"
        Layout.alignment: Qt.AlignLeft
    }

    // Fred Office reads what Fred Dispense imports, so its state shows here.
    PartnerLabel { text: "FRED:"; fieldLabel: true; wrapMode: Text.NoWrap }
    Items.RoundStatusIcon { objectName: "fredStatusIcon"; status: FredApi.active }

    PartnerLabel { text: "Server Name:"; fieldLabel: true }
    PartnerTextField { id: serverNameTextField; objectName: "serverNameTextField"; text: FredOfficeApi.serverName }

    PartnerLabel { text: "Database Name:"; fieldLabel: true }
    PartnerTextField { id: databaseNameTextField; objectName: "databaseNameTextField"; text: FredOfficeApi.databaseName }

    PartnerLabel { text: "Username:"; fieldLabel: true }
    PartnerTextField { id: usernameTextField; objectName: "usernameTextField"; text: FredOfficeApi.username }

    PartnerLabel { text: "Password:"; fieldLabel: true }
    PartnerTextField {
        id: passwordTextField
        objectName: "passwordTextField"
        text: FredOfficeApi.password
        echoMode: TextInput.Password
    }

    PartnerError { objectName: "errorRow"; text: FredOfficeApi.error }
}
