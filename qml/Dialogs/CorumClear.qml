import QtQuick

// qmllint disable unqualified
PartnerDialog {
    heading: "Corum Clear Settings"
    status: CorumClearApi.active
    statusDetail: CorumClearApi.error

    onApplied: CorumClearApi.start(serverNameTextField.text, databaseNameTextField.text, usernameTextField.text,
                                   passwordTextField.text)
    onClosed: {
        serverNameTextField.text = CorumClearApi.serverName
        databaseNameTextField.text = CorumClearApi.databaseName
        usernameTextField.text = CorumClearApi.username
        passwordTextField.text = CorumClearApi.password
    }

    PartnerLabel { text: "Enabled:" }
    PartnerSwitch { objectName: "enabledSwitch"; integration: CorumClearApi; key: "enabled" }

    PartnerLabel { text: "Server Name:"; fieldLabel: true }
    PartnerTextField { id: serverNameTextField; objectName: "serverNameTextField"; text: CorumClearApi.serverName }

    PartnerLabel { text: "Database Name:"; fieldLabel: true }
    PartnerTextField { id: databaseNameTextField; objectName: "databaseNameTextField"; text: CorumClearApi.databaseName }

    PartnerLabel { text: "Username:"; fieldLabel: true }
    PartnerTextField { id: usernameTextField; objectName: "usernameTextField"; text: CorumClearApi.username }

    PartnerLabel { text: "Password:"; fieldLabel: true }
    PartnerTextField {
        id: passwordTextField
        objectName: "passwordTextField"
        text: CorumClearApi.password
        echoMode: TextInput.Password
    }

    PartnerError { objectName: "errorRow"; text: CorumClearApi.error }
}
