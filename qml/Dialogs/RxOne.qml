import QtQuick

// qmllint disable unqualified
PartnerDialog {
    heading: "RxOne Settings"
    status: RxOneApi.active
    statusDetail: RxOneApi.error

    onApplied: RxOneApi.start(serverNameTextField.text, databaseNameTextField.text, usernameTextField.text,
                              passwordTextField.text)
    onClosed: {
        serverNameTextField.text = RxOneApi.serverName
        databaseNameTextField.text = RxOneApi.databaseName
        usernameTextField.text = RxOneApi.username
        passwordTextField.text = RxOneApi.password
    }

    PartnerLabel { text: "Enabled:" }
    PartnerSwitch { objectName: "enabledSwitch"; integration: RxOneApi; key: "enabled" }

    PartnerLabel { text: "Prescriptions Enabled:" }
    PartnerSwitch { objectName: "prescriptionsEnabledSwitch"; integration: RxOneApi; key: "prescriptionsEnabled" }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch { objectName: "invoicesEnabledSwitch"; integration: RxOneApi; key: "invoicesEnabled" }

    PartnerLabel { text: "Server Name:"; fieldLabel: true }
    PartnerTextField { id: serverNameTextField; objectName: "serverNameTextField"; text: RxOneApi.serverName }

    PartnerLabel { text: "Database Name:"; fieldLabel: true }
    PartnerTextField { id: databaseNameTextField; objectName: "databaseNameTextField"; text: RxOneApi.databaseName }

    PartnerLabel { text: "Username:"; fieldLabel: true }
    PartnerTextField { id: usernameTextField; objectName: "usernameTextField"; text: RxOneApi.username }

    PartnerLabel { text: "Password:"; fieldLabel: true }
    PartnerTextField {
        id: passwordTextField
        objectName: "passwordTextField"
        text: RxOneApi.password
        echoMode: TextInput.Password
    }

    PartnerError { objectName: "errorRow"; text: RxOneApi.error }
}
