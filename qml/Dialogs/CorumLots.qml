import QtQuick

// qmllint disable unqualified
PartnerDialog {
    heading: "Corum LOTS Settings"
    status: CorumLotsApi.active
    statusDetail: CorumLotsApi.error

    onApplied: CorumLotsApi.start(serverNameTextField.text, databaseNameTextField.text, usernameTextField.text,
                                  passwordTextField.text)
    onClosed: {
        serverNameTextField.text = CorumLotsApi.serverName
        databaseNameTextField.text = CorumLotsApi.databaseName
        usernameTextField.text = CorumLotsApi.username
        passwordTextField.text = CorumLotsApi.password
    }

    PartnerLabel { text: "Enabled:" }
    PartnerSwitch { objectName: "enabledSwitch"; integration: CorumLotsApi; key: "enabled" }

    PartnerLabel { text: "Prescriptions Enabled:" }
    PartnerSwitch { objectName: "prescriptionsEnabledSwitch"; integration: CorumLotsApi; key: "prescriptionsEnabled" }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch { objectName: "invoicesEnabledSwitch"; integration: CorumLotsApi; key: "invoicesEnabled" }

    PartnerLabel { text: "Server Name:"; fieldLabel: true }
    PartnerTextField { id: serverNameTextField; objectName: "serverNameTextField"; text: CorumLotsApi.serverName }

    PartnerLabel { text: "Database Name:"; fieldLabel: true }
    PartnerTextField { id: databaseNameTextField; objectName: "databaseNameTextField"; text: CorumLotsApi.databaseName }

    PartnerLabel { text: "Username:"; fieldLabel: true }
    PartnerTextField { id: usernameTextField; objectName: "usernameTextField"; text: CorumLotsApi.username }

    PartnerLabel { text: "Password:"; fieldLabel: true }
    PartnerTextField {
        id: passwordTextField
        objectName: "passwordTextField"
        text: CorumLotsApi.password
        echoMode: TextInput.Password
    }

    PartnerError { objectName: "errorRow"; text: CorumLotsApi.error }
}
