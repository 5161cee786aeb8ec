import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OstrelToolbox.AutoUpdating
import "Dialogs" as Dialogs
import "Items" as Items

// The program's window: a header with the settings menu over the main page,
// which loads in the background. Closing the window only hides it; the
// program stays in the tray until "Exit".
ApplicationWindow {
    id: window

    property ApplicationWindow appWindow: window

    // What an untitled window shows anyway, set so that it is also the
    // window's own name (window tools look windows up by it).
    title: Qt.application.displayName
    width: 720
    height: 640
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.CustomizeWindowHint | Qt.WindowCloseButtonHint
    visible: true

    // A settings dialog is made the first time its entry is chosen and kept
    // from then on, in the window's content as a dialog declared in the
    // window is: the window shows sooner without them.
    property var _dialogs: ({})
    function _openDialog(name, component) {
        let dialog = window._dialogs[name]
        if (!dialog) {
            dialog = component.createObject(window.contentItem)
            window._dialogs[name] = dialog
        }
        dialog.open()
    }

    onClosing: (close) => {
        window.hide()
        close.accepted = false
    }

    Shortcut {
        sequence: "F12"
        onActivated: debugWindow.visible = !debugWindow.visible
    }

    Window {
        id: debugWindow

        title: "Debug"
        // A window of its own, not the main window's transient: otherwise both
        // F12 shortcuts would match in it and neither would fire.
        transientParent: null
        x: 0
        y: 0
        width: 720
        height: 600
        visible: false

        Shortcut {
            sequence: "F12"
            onActivated: debugWindow.visible = !debugWindow.visible
        }

        Connections {
            target: debugWindow
            function onClosing() { logTextArea.text = "" }
        }

        // Only lines logged while the window is shown reach it.
        Connections {
            target: Logger // qmllint disable unqualified
            enabled: debugWindow.visible
            ignoreUnknownSignals: true
            function onNewMessageLogged(message) {
                logTextArea.insert(logTextArea.length, message)
                // Just before the final line feed, which keeps the end in view.
                logTextArea.cursorPosition = logTextArea.length - 1
            }
        }

        ScrollView {
            anchors.fill: parent

            TextArea {
                id: logTextArea
                objectName: "logTextArea"
                width: parent.width
                height: parent.height
                font.family: "Arimo"
                font.pointSize: 12
                readOnly: true
                padding: 0
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                background: Rectangle { color: "white" }

                // Presses go through to the text, so it can be selected.
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: Qt.IBeamCursor
                }
            }
        }
    }

    Items.SystemTray {
        id: systemTray
    }

    header: RowLayout {
        visible: loader.status === Loader.Ready

        Image {
            Layout.preferredWidth: 50
            Layout.preferredHeight: 50
            Layout.alignment: Qt.AlignCenter
            Layout.margins: 10
            Layout.leftMargin: 20
            source: "qrc:/images/icon.png"
            sourceSize.width: 50
            sourceSize.height: 50
        }

        Label {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignCenter
            text: "Tolvane Integration"
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Items.ColorizedImage {
            id: settingsButton
            objectName: "settingsButton"
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignCenter
            Layout.margins: 10
            Layout.rightMargin: 20
            source: "qrc:/images/settings.svg"
            color: settingsMouseArea.containsMouse ? "#0870DC" : "#BDC4C4"

            Behavior on color { ColorAnimation {} }

            MouseArea {
                id: settingsMouseArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: menu.opened ? menu.close() : menu.open()
            }

            Menu {
                id: menu
                objectName: "settingsMenu"
                title: qsTr("Settings")
                y: settingsButton.y + settingsButton.height
                closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

                MenuItem {
                    text: qsTr("Application...")
                    onTriggered: window._openDialog("applicationSettings", applicationSettingsDialog)
                }
                MenuItem {
                    text: qsTr("Polling...")
                    onTriggered: window._openDialog("pollingSettings", pollingSettingsDialog)
                }
                MenuItem {
                    text: qsTr("Data Analytics...")
                    onTriggered: window._openDialog("dataAnalyticsSettings", dataAnalyticsSettingsDialog)
                }
                MenuItem {
                    text: qsTr("Minimize to Tray")
                    onTriggered: window.hide()
                }
                MenuItem {
                    text: qsTr("Check for Updates")
                    enabled: AutoUpdater.procState === AutoUpdater.NotRunning // qmllint disable unqualified
                    onTriggered: AutoUpdater.checkUpdate() // qmllint disable unqualified
                }
                MenuSeparator {}
                MenuItem {
                    text: qsTr("Exit")
                    onTriggered: {
                        systemTray.hide()
                        Qt.quit()
                    }
                }
            }
        }
    }

    Loader {
        id: loader
        objectName: "pageLoader"
        anchors.fill: parent
        asynchronous: true
        clip: true
        visible: loader.status === Loader.Ready
        sourceComponent: MainMenu {}
    }

    Label {
        anchors.horizontalCenter: busyIndicator.horizontalCenter
        anchors.bottom: busyIndicator.top
        anchors.bottomMargin: 30
        text: "Loading..."
        font.pointSize: 24
        visible: busyIndicator.visible
    }

    BusyIndicator {
        id: busyIndicator
        objectName: "busyIndicator"
        anchors.centerIn: parent
        width: 150
        height: 150
        visible: loader.status !== Loader.Ready
        // Not in a window started hidden: an animation started in a window
        // that was never shown keeps the animation timer ticking for good.
        running: busyIndicator.visible && window.visible
    }

    Component {
        id: applicationSettingsDialog
        Dialogs.ApplicationSettings {
            objectName: "applicationSettings"
            anchors.centerIn: parent
        }
    }

    Component {
        id: pollingSettingsDialog
        Dialogs.PollingSettings {
            objectName: "pollingSettings"
            anchors.centerIn: parent
        }
    }

    Component {
        id: dataAnalyticsSettingsDialog
        Dialogs.DataAnalyticsSettings {
            objectName: "dataAnalyticsSettings"
            anchors.centerIn: parent
        }
    }
}
