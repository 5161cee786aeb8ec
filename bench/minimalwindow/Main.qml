import QtQuick
import QtQuick.Controls

ApplicationWindow {
    title: "Minimal Window"
    width: 720
    height: 640
    visible: true

    Label {
        anchors.centerIn: parent
        text: "Tolvane Integration"
        font.pointSize: 16
    }
}
