import QtQuick
import QtQuick.Controls

// The debug window: the log lines emitted while it is shown. F12 in it hides
// it again; its close button clears what it showed.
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
