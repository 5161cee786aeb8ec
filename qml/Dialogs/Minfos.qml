import QtQuick

// qmllint disable unqualified
PartnerDialog {
    id: minfosDialog

    heading: "Minfos Settings"
    status: MinfosApi.active
    statusDetail: MinfosApi.error
    statusNotice: MinfosApi.missingRecords

    // The user types the host alone; the web services listen on 4434.
    onApplied: MinfosApi.start("http://" + minfosDialog.hostOf(urlTextField.text) + ":4434")
    onClosed: urlTextField.text = minfosDialog.hostOf(MinfosApi.urlString)

    PartnerLabel { text: "Enabled:"; cellWidth: 110 }
    PartnerSwitch { objectName: "enabledSwitch"; integration: MinfosApi; key: "enabled" }

    PartnerLabel { text: "Prescriptions Enabled:" }
    PartnerSwitch {
        id: prescriptionsEnabledSwitch
        objectName: "prescriptionsEnabledSwitch"
        integration: MinfosApi
        key: "prescriptionsEnabled"
    }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch {
        id: invoicesEnabledSwitch
        objectName: "invoicesEnabledSwitch"
        integration: MinfosApi
        key: "invoicesEnabled"
    }

    PartnerLabel { text: "Minfos URL:"; fieldLabel: true }
    PartnerTextField { id: urlTextField; objectName: "urlTextField"; text: minfosDialog.hostOf(MinfosApi.urlString) }

    PartnerError {
        objectName: "errorRow"
        text: [MinfosApi.error, MinfosApi.missingRecords].filter(part => part.length > 0).join("\n")
    }
}
