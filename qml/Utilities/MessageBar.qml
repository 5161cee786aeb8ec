import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A blue bar with one line of text and one button; the button's caption,
// state and click come from "action".
Frame {
    id: root

    property string text
    property Action action
    property real radius: 6

    topPadding: 8
    bottomPadding: 8
    leftPadding: 22
    rightPadding: 22

    background: Rectangle {
        radius: root.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#10DCF4" }
            GradientStop { position: 1.0; color: "#0870DC" }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 20

        Label {
            objectName: "messageText"
            Layout.fillWidth: true
            text: root.text
            textFormat: Text.PlainText
            color: "white"
            font.pointSize: 14
            font.weight: Font.DemiBold
        }

        Button {
            objectName: "actionButton"
            action: root.action
            Material.background: "#E5F1FE"
            Material.foreground: "#0870DC"
            font.weight: Font.DemiBold
            font.capitalization: Font.MixedCase
        }
    }
}
