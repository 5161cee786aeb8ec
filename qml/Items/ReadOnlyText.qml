import QtQuick
import QtQuick.Controls

// One line of text on a light card, cut off at the right; the whole text
// shows in a tool tip only while it is cut off and the mouse is over it.
Label {
    id: text

    property string backgroundColor: "#F3F4F4"
    property alias border: background.border

    text: "ReadOnlyText"
    topPadding: 10
    bottomPadding: 10
    leftPadding: 20
    rightPadding: 20
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignLeft
    font.pointSize: 12

    background: Rectangle {
        id: background
        color: text.backgroundColor
        radius: 4
    }

    MouseArea {
        id: hoverArea
        anchors.fill: parent
        hoverEnabled: true
    }

    ToolTip {
        objectName: "toolTip"
        text: text.text
        font.pointSize: 12
        visible: text.truncated && hoverArea.containsMouse
    }
}
