import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import OstrelToolbox.AutoUpdating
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
    // window is: the window shows sooner without them. Its document is named
    // rather than declared here, so that its types load then too.
    property var _dialogs: ({})
    function _openDialog(name, document) {
        let dialog = window._dialogs[name]
        if (!dialog) {
            const component = Qt.createComponent(document)
            dialog = component.createObject(window.contentItem, { objectName: name, "anchors.centerIn": window.contentItem })
            if (!dialog) {
                console.warn(component.errorString())
                return
            }
            window._dialogs[name] = dialog
        }
        dialog.open()
    }

    onClosing: (close) => {
        window.hide()
        close.accepted = false
    }

    // The debug window is made the first time F12 asks for it; most starts
    // never show it. It starts hidden, as if made with the window.
    property Window debugWindow: null
    function _toggleDebugWindow() {
        if (!window.debugWindow) {
            const component = Qt.createComponent("DebugWindow.qml")
            window.debugWindow = component.createObject(window)
            if (!window.debugWindow) {
                console.warn(component.errorString())
                return
            }
        }
        window.debugWindow.visible = !window.debugWindow.visible
    }

    Shortcut {
        sequence: "F12"
        onActivated: window._toggleDebugWindow()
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
                    onTriggered: window._openDialog("applicationSettings", "Dialogs/ApplicationSettings.qml")
                }
                MenuItem {
                    text: qsTr("Polling...")
                    onTriggered: window._openDialog("pollingSettings", "Dialogs/PollingSettings.qml")
                }
                MenuItem {
                    text: qsTr("Data Analytics...")
                    onTriggered: window._openDialog("dataAnalyticsSettings", "Dialogs/DataAnalyticsSettings.qml")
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
}
