import QtQuick
import QtQuick.Layouts

// qmllint disable unqualified
PartnerDialog {
    heading: "POS Works Standalone Settings"
    status: PosWorksStandaloneApi.active
    statusDetail: PosWorksStandaloneApi.error

    // Blanks around a typed folder would name another folder.
    onApplied: PosWorksStandaloneApi.setDirectoryPath(posWorksFilepath.text.trim())
    onClosed: posWorksFilepath.text = PosWorksStandaloneApi.directoryPath

    PartnerLabel { text: "Enabled:"; Layout.alignment: Qt.AlignRight }
    PartnerSwitch { objectName: "enabledSwitch"; integration: PosWorksStandaloneApi; key: "enabled" }

    PartnerLabel { text: "Invoices Enabled:" }
    PartnerSwitch {
        id: invoicesEnabledSwitch
        objectName: "invoicesEnabledSwitch"
        integration: PosWorksStandaloneApi
        key: "invoicesEnabled"
    }

    PartnerLabel { text: "Filepath:"; fieldLabel: true }
    PartnerTextField { id: posWorksFilepath; objectName: "posWorksFilepath"; text: PosWorksStandaloneApi.directoryPath }
}
