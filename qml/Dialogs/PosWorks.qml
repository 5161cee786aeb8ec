import QtQuick
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    heading: "POS Works Settings"
    status: PosWorksApi.active
    statusDetail: PosWorksApi.connectionError

    // The server is the host part of the POS Works instance; blanks around
    // it would name another host.
    onApplied: PosWorksApi.connectDb(posWorksServerName.text.trim())
    onClosed: posWorksServerName.text = PosWorksApi.serverName

    PartnerLabel { text: "Enabled:"; Layout.alignment: Qt.AlignRight }
    PartnerSwitch { objectName: "enabledSwitch"; integration: PosWorksApi; key: "enabled" }

    PartnerLabel { text: "Prescriptions Enabled:" }
    PartnerSwitch { objectName: "prescriptionsEnabledSwitch"; integration: PosWorksApi; key: "prescriptionsEnabled" }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch { objectName: "invoicesEnabledSwitch"; integration: PosWorksApi; key: "invoicesEnabled" }

    PartnerLabel { text: "Server Name:"; fieldLabel: true }
    PartnerTextField { id: posWorksServerName; objectName: "posWorksServerName"; text: PosWorksApi.serverName }
}
