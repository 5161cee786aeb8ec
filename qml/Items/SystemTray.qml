import QtQuick
import Qt.labs.platform

// The tray icon, shown as long as the window exists. It reaches the window
// through "appWindow" of the document that holds it.
SystemTrayIcon {
    id: systemTrayIcon

    function showWindow() {
        appWindow.show() // qmllint disable unqualified
        appWindow.raise() // qmllint disable unqualified
        appWindow.requestActivate() // qmllint disable unqualified
    }

    visible: true
    icon.source: "qrc:/images/icon.ico"

    onActivated: (reason) => {
        if (reason === SystemTrayIcon.DoubleClick)
            systemTrayIcon.showWindow()
    }

    menu: Menu {
        MenuItem {
            text: qsTr("&Open Tolvane Integration Utilty")
            onTriggered: systemTrayIcon.showWindow()
        }
        MenuItem {
            text: qsTr("&Exit")
            // The icon goes first, so none is left in the tray while the
            // program shuts down.
            onTriggered: {
                systemTrayIcon.hide()
                Qt.quit()
            }
        }
    }
}
