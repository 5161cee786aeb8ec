import QtQuick
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    id: zSoftwareDialog

    heading: "Z Software Settings"
    status: ZApi.active
    statusDetail: ZApi.error
    statusNotice: ZApi.missingRecords

    // The user types the host alone; Z Office listens on 8800. The login
    // runs after Apply returns; its outcome shows in the icon and error row.
    onApplied: ZApi.start(accessKeyTextField.text, "http://" + zSoftwareDialog.hostOf(urlTextField.text) + ":8800")
    onClosed: {
        accessKeyTextField.text = ZApi.accessKey
        urlTextField.text = zSoftwareDialog.hostOf(ZApi.urlString)
    }

    PartnerLabel { text: "Enabled:"; cellWidth: 110 }
    PartnerSwitch { objectName: "enabledSwitch"; integration: ZApi; key: "enabled" }

    PartnerLabel { text: "Prescriptions Enabled:" }
    PartnerSwitch {
        id: prescriptionsEnabledSwitch
        objectName: "prescriptionsEnabledSwitch"
        integration: ZApi
        key: "prescriptionsEnabled"
    }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch {
        id: invoicesEnabledSwitch
        objectName: "invoicesEnabledSwitch"
        integration: ZApi
        key: "invoicesEnabled"
    }

    PartnerLabel { text: "Z Office Access Key:"; fieldLabel: true }
    PartnerTextField {
        id: accessKeyTextField
        objectName: "accessKeyTextField"
        text: ZApi.accessKey
        echoMode: TextInput.Password
        Layout.alignment: Qt.AlignTop
    }

    PartnerLabel { text: "Z Api URL:"; fieldLabel: true }
    PartnerTextField { id: urlTextField; objectName: "urlTextField"; text: zSoftwareDialog.hostOf(ZApi.urlString) }

    // Under the error come the records the polls wait for or gave up: a
    // second line, or more, that must stay inside the dialog.
    PartnerError {
        objectName: "errorRow"
        text: [ZApi.error, ZApi.missingRecords].filter(part => part.length > 0).join("\n")
    }
}
