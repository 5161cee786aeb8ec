import QtQuick
import QtQuick.Controls

// One line of text on a light card, cut off at the right; the whole text
// shows in a tool tip only while it is cut off and the mouse is over it. A
// text that summarises a failure may carry its underlying cause as a
// detail: the tool tip then also shows while the text fits, with the cause
// after the text.
Label {
    id: text

    property string backgroundColor: "#F3F4F4"
    property alias border: background.border
    property string detail: ""

    text: "ReadOnlyText"
    textFormat: Text.PlainText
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

    PlainToolTip {
        objectName: "toolTip"
        text: text.detail.length > 0 ? text.text + "\n" + text.detail : text.text
        font.pointSize: 12
        visible: (text.truncated || text.detail.length > 0) && hoverArea.containsMouse
    }
}
