import QtQuick
import QtQuick.Controls
import OstrelToolbox.AutoUpdating
import TvQml
import "Items" as Items
import "Utilities" as Utilities
import packages 1.0

// The main page: the update banner, the backend connection, the analytics
// upload, one button per partner, the versions and the connected terminals.
// It shows what other objects keep and stores nothing itself.
// qmllint disable unqualified
Flickable {
    id: root

    function _launchUpdater() {
        const options = AutoUpdater.createLaunchOptions()
        // A hidden window asks for a restart into the tray.
        options.startMinimized = !appWindow.visible
        AutoUpdater.startMaintenanceTool(options).then(function () {
            if (Qt.platform.os === "windows")
                Qt.quit()
        })
    }

    // A partner's dialog is made the first time its button is clicked and
    // kept from then on: making all twelve with the page held the page back,
    // and most starts open none. Its document is named rather than declared
    // here, so that its types (and what they import, such as the folder
    // picker of Fred Dispense's) load then too, not with the page. Made on
    // the page, as a dialog declared in it is, so each is centred where it
    // always was.
    property var _dialogs: ({})
    function _openDialog(name, document) {
        let dialog = root._dialogs[name]
        if (!dialog) {
            const component = Qt.createComponent(document)
            dialog = component.createObject(root, { objectName: name, "anchors.centerIn": root })
            if (!dialog) {
                console.warn(component.errorString())
                return
            }
            root._dialogs[name] = dialog
        }
        dialog.open()
    }

    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    contentWidth: parent ? parent.width : 0
    contentHeight: column.height

    ScrollBar.vertical: ScrollBar {
        objectName: "pageScrollBar"
        policy: ScrollBar.AlwaysOn
        width: 10
    }

    // The check starts with the event loop's next turn: a page finished
    // while the program quits starts no check that nothing would end. After
    // an update at start-up that failed, the next look is the periodic one.
    Component.onCompleted: firstUpdateCheck.start()

    Timer {
        id: firstUpdateCheck
        interval: 0
        onTriggered: {
            if (AutoUpdater.procState === AutoUpdater.NotRunning && !AutoUpdater.startupUpdateFailed)
                AutoUpdater.checkUpdate()
        }
    }

    Column {
        id: column
        objectName: "pageColumn"
        topPadding: 20
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 0
        spacing: 10
        width: root.width - 40

        Utilities.MessageBar {
            id: updateBanner
            objectName: "updateBanner"
            text: "Update will begin in %1".arg(applicationRestartTimer.remainingTimeText)
            visible: AutoUpdater.hasUpdate
            width: column.width
            action: Action {
                text: "Update Now"
                onTriggered: root._launchUpdater()
            }
        }

        Utilities.ActiveConnectionPanel {
            id: activeConnectionPanel
            objectName: "activeConnectionPanel"
            connectionConfigured: backendConfigurationPopup.viewModel.userActivatedBackendKnown
            connectionStatus: backendConfigurationPopup.viewModel.backendStatus
            connectionStatusText: backendConfigurationPopup.viewModel.backendStatusText
            width: column.width
            onConfigureTriggered: {
                backendConfigurationPopup.viewModel.resetCurrentConfig()
                backendConfigurationPopup.open()
            }
        }

        Rectangle {
            id: uploadBox
            objectName: "uploadBox"

            property string dispenseName: ""
            property string fileType: ""
            property string status: ""

            color: "#F3F4F4"
            radius: 6
            width: column.width
            height: childrenRect.height
            visible: false

            Column {
                width: uploadBox.width
                padding: 20
                spacing: 15

                Label {
                    id: upload
                    objectName: "uploadLabel"
                    text: "Analytics Data upload:- " + uploadBox.dispenseName + " - " + uploadBox.fileType + ":" + uploadBox.status
                    textFormat: Text.PlainText
                    font.pointSize: 12
                    width: parent.width - parent.leftPadding - parent.rightPadding
                    wrapMode: Text.Wrap
                }

                Item {
                    height: 5
                    width: uploadBox.width
                    visible: dataAnalyticsProgressBar.visible
                }

                ProgressBar {
                    id: dataAnalyticsProgressBar
                    objectName: "dataAnalyticsProgressBar"
                    width: uploadBox.width - 40
                    indeterminate: true

                    Behavior on value { NumberAnimation { duration: 300 } }

                    Label {
                        anchors.bottom: parent.top
                        text: "Ongoing Data Upload"
                        font.pointSize: 12
                        color: "#7B7E7E"
                    }

                    Connections {
                        target: IntegrationHandler
                        ignoreUnknownSignals: true

                        function onFileTransferStatusUpdate(status, dispenseName, fileType) {
                            uploadBox.visible = true
                            uploadBox.dispenseName = dispenseName
                            uploadBox.fileType = fileType
                            switch (status) {
                            case IntegrationHandlerType.ExtractionProcessing:
                                uploadBox.status = "Extraction Processing"
                                break
                            case IntegrationHandlerType.UploadProcessing:
                                uploadBox.status = "Upload Processing"
                                break
                            case IntegrationHandlerType.UploadError:
                                uploadBox.status = "Upload Error"
                                break
                            case IntegrationHandlerType.UploadComplete:
                                uploadBox.status = "Upload Complete"
                                uploadBox.visible = false
                                break
                            default:
                                break
                            }
                        }
                    }
                }
            }
        }

        Label {
            text: "Dispensing Systems"
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Rectangle {
            color: "#BDC4C4"
            height: 1
            width: column.width
        }

        Flow {
            objectName: "partnerButtons"
            width: column.width
            spacing: 15

            Items.StatusButton {
                text: "Corum Clear"
                state: !CorumClearApi.enabled ? "disabled" : CorumClearApi.active ? "active" : "inactive"
                onClicked: root._openDialog("corumClear", "Dialogs/CorumClear.qml")
            }
            Items.StatusButton {
                text: "Corum LOTS"
                state: !CorumLotsApi.enabled ? "disabled" : CorumLotsApi.active ? "active" : "inactive"
                onClicked: root._openDialog("corumLots", "Dialogs/CorumLots.qml")
            }
            Items.StatusButton {
                text: "Fred Dispense"
                state: !FredApi.enabled ? "disabled" : FredApi.active ? "active" : "inactive"
                onClicked: root._openDialog("fred", "Dialogs/Fred.qml")
            }
            Items.StatusButton {
                text: "Fred Dispense Plus"
                state: !FredNxtApi.enabled ? "disabled" : FredNxtApi.active ? "active" : "inactive"
                onClicked: root._openDialog("fredNxt", "Dialogs/FredNxt.qml")
            }
            Items.StatusButton {
                text: "Fred Office"
                state: !FredOfficeApi.enabled ? "disabled" : FredOfficeApi.active ? "active" : "inactive"
                onClicked: root._openDialog("fredOffice", "Dialogs/FredOffice.qml")
            }
            Items.StatusButton {
                text: "Fred NXT Office"
                state: !FredNxtOfficeApi.enabled ? "disabled" : FredNxtOfficeApi.active ? "active" : "inactive"
                onClicked: root._openDialog("fredNxtOffice", "Dialogs/FredNxtOffice.qml")
            }
            Items.StatusButton {
                text: "Minfos"
                state: !MinfosApi.enabled ? "disabled" : MinfosApi.active ? "active" : "inactive"
                onClicked: root._openDialog("minfos", "Dialogs/Minfos.qml")
            }
            Items.StatusButton {
                text: "POS Works"
                state: !PosWorksApi.enabled ? "disabled" : PosWorksApi.active ? "active" : "inactive"
                onClicked: root._openDialog("posWorks", "Dialogs/PosWorks.qml")
            }
            Items.StatusButton {
                text: "POS Works Standalone"
                state: !PosWorksStandaloneApi.enabled ? "disabled" : PosWorksStandaloneApi.active ? "active" : "inactive"
                onClicked: root._openDialog("posWorksStandalone", "Dialogs/PosWorksStandalone.qml")
            }
            Items.StatusButton {
                text: "RxOne"
                state: !RxOneApi.enabled ? "disabled" : RxOneApi.active ? "active" : "inactive"
                onClicked: root._openDialog("rxOne", "Dialogs/RxOne.qml")
            }
            Items.StatusButton {
                text: "Z Software"
                state: !ZApi.enabled ? "disabled" : ZApi.active ? "active" : "inactive"
                onClicked: root._openDialog("zSoftware", "Dialogs/ZSoftware.qml")
            }
            Items.StatusButton {
                text: "Compound Direct"
                state: !CompoundDirectApi.enabled ? "disabled" : CompoundDirectApi.active ? "active" : "inactive"
                onClicked: root._openDialog("compoundDirect", "Dialogs/CompoundDirect.qml")
            }
        }

        Label {
            text: "Application Version"
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Rectangle {
            color: "#BDC4C4"
            height: 1
            width: column.width
        }

        Items.ReadOnlyText {
            objectName: "applicationVersion"
            text: "v" + Qt.application.version
        }

        // An update the feed offers that the program keeps back, and why.
        Items.ReadOnlyText {
            objectName: "updateNotice"
            visible: text.length > 0
            text: AutoUpdater.notice ? AutoUpdater.notice.text : ""
            width: Math.min(implicitWidth, column.width)
        }

        Label {
            text: "Database Version"
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Rectangle {
            color: "#BDC4C4"
            height: 1
            width: column.width
        }

        Row {
            id: databaseRow
            objectName: "databaseRow"
            spacing: 10

            Items.ReadOnlyText {
                id: databaseVersion
                objectName: "databaseVersion"
                anchors.verticalCenter: parent.verticalCenter
                visible: Client.database.dbVersion > 0
                text: Client.database.dbVersion.toString()
            }

            Items.ErrorText { // qmllint disable required
                id: noDatabase
                objectName: "noDatabase"
                anchors.verticalCenter: parent.verticalCenter
                visible: Client.database.dbVersion < 0
                text: "No Database Found"
            }

            // Cut off at the page's edge; the tool tip holds the whole text
            // and the error behind it.
            Items.ErrorText { // qmllint disable required
                objectName: "databaseMessage"
                anchors.verticalCenter: parent.verticalCenter
                visible: !Client.database.dbAuthorized
                text: Client.database.dbAuthorizationMessage
                detail: Client.database.dbAuthorizationDetail
                width: Math.min(implicitWidth, Math.max(0, column.width
                        - (databaseVersion.visible ? databaseVersion.width + databaseRow.spacing : 0)
                        - (noDatabase.visible ? noDatabase.width + databaseRow.spacing : 0)
                        - databaseBusyPlace.width - databaseRow.spacing))
            }

            // Holds the indicator's place, so the row keeps its size.
            Item {
                id: databaseBusyPlace
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: databaseBusy.implicitWidth
                implicitHeight: databaseBusy.implicitHeight

                BusyIndicator {
                    id: databaseBusy
                    objectName: "databaseBusy"
                    anchors.fill: parent
                    // Not in a hidden window: nobody sees it there, and an
                    // animation started in a window that was never shown
                    // keeps the animation timer ticking. Hidden whenever
                    // stopped: an indicator stopped within its fade-in (a
                    // check that fails at once) keeps its own animation, and
                    // so the window's frames, running for good; hiding it
                    // makes it drop that animation.
                    running: Client.database.dbVersion === 0 && appWindow.visible
                    visible: databaseBusy.running
                }
            }
        }

        Label {
            objectName: "terminalsHeading"
            text: "Connected Terminals"
            font.pointSize: 16
            font.weight: Font.DemiBold
            visible: connectionNamesListView.visible
        }

        Rectangle {
            objectName: "terminalsSeparator"
            color: "#BDC4C4"
            height: 1
            width: column.width
            visible: connectionNamesListView.visible
        }

        ListView {
            id: connectionNamesListView
            objectName: "connectionNamesListView"
            height: 150
            width: 550
            spacing: 5
            model: NetworkManager.connectionNames
            visible: connectionNamesListView.count > 0

            ScrollBar.vertical: ScrollBar {
                id: scrollBar
                objectName: "terminalScrollBar"
                width: 10
                policy: ScrollBar.AsNeeded
            }

            delegate: Label {
                required property string modelData
                text: modelData
                textFormat: Text.PlainText
                font.pointSize: 11
            }
        }
    }

    Utilities.BackendConfigurationPopup {
        id: backendConfigurationPopup
        objectName: "backendConfigurationPopup"
        anchors.centerIn: parent
    }

    Utilities.CountdownTimer {
        id: applicationRestartTimer
        objectName: "applicationRestartTimer"

        readonly property string remainingTimeText: {
            const seconds = applicationRestartTimer.remainingTime / 1000
            return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0")
        }

        running: AutoUpdater.hasUpdate
        totalTime: 4 * 60 * 1000
        onTriggered: root._launchUpdater()
    }
}
