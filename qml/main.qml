import QtQuick

// The program's window. Closing it only hides it: the program goes on and a
// later start of it brings the window back.
Window {
    width: 720
    height: 640
    visible: true
    title: qsTr("Tolvane Integration")
    color: "#0870DC"

    onClosing: (close) => {
        close.accepted = false
        hide()
    }
}
