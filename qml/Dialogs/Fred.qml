import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import "../Items" as Items

// qmllint disable unqualified
PartnerDialog {
    heading: "Fred Dispense Settings"
    status: FredApi.active
    statusDetail: FredApi.error
    scrollable: false
    frameHeight: 280

    // The path is stored as it is typed; Apply only asks for a new test.
    onApplied: FredApi.start()

    PartnerLabel { text: "Enabled:"; cellWidth: 110; Layout.alignment: Qt.AlignRight }
    PartnerSwitch {
        objectName: "enabledSwitch"
        integration: FredApi
        key: "enabled"
        Layout.alignment: Qt.AlignLeft
    }

    PartnerLabel { text: "Application Directory:"; cellWidth: 110; fieldLabel: true }
    Grid {
        columns: 2
        columnSpacing: 10
        rowSpacing: 0

        // Every keystroke stores the path; the integration hands back a
        // folder address as a local path, which the guard then finds equal.
        TextField {
            id: pathTextField
            objectName: "pathTextField"
            width: 250
            selectByMouse: true
            text: FredApi.path
            onTextChanged: {
                if (text !== FredApi.path)
                    FredApi.path = text
            }
        }

        Items.RoundStatusIcon { objectName: "pathStatusIcon"; status: FredApi.pathValid }

        Button {
            objectName: "browseButton"
            text: "Browse"
            onClicked: fileDialog.open()
        }
    }

    // The probe depends on no property: it runs once, when the dialog is
    // made (the first time it is opened), and its answer stands until the
    // program restarts.
    PartnerLabel { text: "FoxPro Driver:"; cellWidth: 110; fieldLabel: true }
    Items.RoundStatusIcon { objectName: "driverStatusIcon"; status: FredApi.foxProDriverInstalled() }

    FolderDialog {
        id: fileDialog
        objectName: "fileDialog"
        title: "Choose your FRED Application Directory"
        currentFolder: {
            const home = StandardPaths.standardLocations(StandardPaths.HomeLocation)
            return home.length > 0 ? home[0] : ""
        }
        // Qt's own picker changes its selection while the user browses, and
        // empties it when it opens: only the folder the user accepts is
        // stored.
        onAccepted: FredApi.path = selectedFolder
    }
}
