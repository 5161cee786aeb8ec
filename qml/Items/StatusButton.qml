import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A partner's button: its caption and frame in the colour of its state, with
// a status icon unless it is disabled. The state is set by the user.
Button {
    id: control

    property color currentColor

    leftPadding: 10
    rightPadding: 10

    states: [
        State {
            name: "active"
            PropertyChanges { control.currentColor: "#00AD50"; statusIcon.visible: true; statusIcon.status: true }
        },
        State {
            name: "inactive"
            PropertyChanges { control.currentColor: "#E04F39"; statusIcon.visible: true; statusIcon.status: false }
        },
        State {
            name: "disabled"
            PropertyChanges { control.currentColor: "#7B7E7E"; statusIcon.visible: false }
        }
    ]

    background: Item {
        // Only the rim of the halo shows around the opaque card.
        Rectangle {
            anchors.fill: parent
            z: -1
            radius: 6
            color: control.currentColor
            opacity: control.pressed ? 0.8 : control.hovered ? 0.4 : control.visualFocus ? 0.3 : 0
            Behavior on opacity { NumberAnimation { duration: 100 } }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 4
            radius: 6
            color: "#F3F4F4"
            border.width: 2
            border.color: control.currentColor
        }
    }

    contentItem: RowLayout {
        spacing: 10

        Label {
            objectName: "caption"
            Layout.preferredHeight: statusIcon.height
            verticalAlignment: Text.AlignVCenter
            text: control.text
            textFormat: Text.PlainText
            color: control.currentColor
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        RoundStatusIcon {
            id: statusIcon
            objectName: "statusIcon"
        }
    }
}
