import QtQuick

// An error line with its icon in a red frame. Without a text it is fully
// transparent but keeps its place, so a layout does not jump when an error
// comes and goes.
ReadOnlyText {
    id: errorTextItem

    property alias imageSource: errorIcon.source

    text: ""
    color: "#E04F39"
    font.weight: Font.DemiBold
    backgroundColor: "white"
    border.width: 2
    border.color: errorTextItem.color
    leftPadding: errorIcon.width + 15
    enabled: errorTextItem.text.length > 0
    opacity: errorTextItem.enabled ? 1 : 0

    ColorizedImage {
        id: errorIcon
        anchors.verticalCenter: parent.verticalCenter
        x: 10
        source: "qrc:/images/error.svg"
        color: "#E04F39"
    }
}
