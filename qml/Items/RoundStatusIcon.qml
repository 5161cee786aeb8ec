import QtQuick
import QtQuick.Controls

// A tick on green or a cross on red. While shown, a change of status fades the
// icon out and in; while hidden it switches at once. What made it red, when
// its user knows, shows whole in a tool tip while the pointer rests on the
// cross, and so does a notice, whatever the status.
Item {
    id: roundStatusIcon

    property bool status: false
    property int diameter: 36
    property string onText: "\u2713"
    property string offText: "\u2715"
    property string onColor: "#00AD50"
    property string offColor: "#E04F39"
    property string textColor: "white"
    // Why the status is off, as its user was told; nothing shows while the
    // status is on or this is empty.
    property string detail: ""
    // What its user should know while the status is on as well (records a
    // partner never returned); it follows the detail in the same tool tip.
    property string notice: ""
    readonly property string _toolTipText: [roundStatusIcon.status ? "" : roundStatusIcon.detail, roundStatusIcon.notice]
                                           .filter(part => part.length > 0).join("\n")

    // Glyph and fill follow the status again; the transitions' assignments
    // replace these bindings while the icon stays shown.
    function bindAppearance() {
        text.text = Qt.binding(() => roundStatusIcon.status ? roundStatusIcon.onText : roundStatusIcon.offText)
        background.color = Qt.binding(() => roundStatusIcon.status ? roundStatusIcon.onColor : roundStatusIcon.offColor)
    }

    width: diameter
    height: diameter
    state: status ? "on" : "off"

    states: [
        State { name: "on" },
        State { name: "off" }
    ]

    transitions: [
        Transition {
            from: "on"
            to: "off"
            enabled: roundStatusIcon.visible
            SequentialAnimation {
                NumberAnimation { target: roundStatusIcon; property: "opacity"; from: 1; to: 0; duration: 200 }
                PropertyAction { target: text; property: "text"; value: roundStatusIcon.offText }
                PropertyAction { target: background; property: "color"; value: roundStatusIcon.offColor }
                NumberAnimation { target: roundStatusIcon; property: "opacity"; from: 0; to: 1; duration: 200 }
            }
        },
        Transition {
            from: "off"
            to: "on"
            enabled: roundStatusIcon.visible
            SequentialAnimation {
                NumberAnimation { target: roundStatusIcon; property: "opacity"; from: 1; to: 0; duration: 200 }
                PropertyAction { target: text; property: "text"; value: roundStatusIcon.onText }
                PropertyAction { target: background; property: "color"; value: roundStatusIcon.onColor }
                NumberAnimation { target: roundStatusIcon; property: "opacity"; from: 0; to: 1; duration: 200 }
            }
        }
    ]

    Component.onCompleted: bindAppearance()
    onVisibleChanged: bindAppearance()

    Rectangle {
        id: background
        objectName: "circle"
        anchors.fill: parent
        radius: width / 2
    }

    Label {
        id: text
        objectName: "glyph"
        anchors.centerIn: parent
        z: 1
        color: roundStatusIcon.textColor
        font.pixelSize: roundStatusIcon.diameter / 2
    }

    // A hover handler takes no press: a button around the icon still gets
    // its clicks.
    HoverHandler {
        id: hover
    }

    PlainToolTip {
        objectName: "toolTip"
        text: roundStatusIcon._toolTipText
        font.pointSize: 12
        visible: roundStatusIcon._toolTipText.length > 0 && hover.hovered
    }
}
