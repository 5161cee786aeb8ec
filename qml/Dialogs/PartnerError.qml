import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The integration's last error in red across both columns. A wrapping row
// breaks a long driver message into lines inside the grid; the others keep
// it on one line.
Label {
    property bool wraps: true

    color: "red"
    textFormat: Text.PlainText
    font.pointSize: 11
    wrapMode: wraps ? Text.WordWrap : Text.NoWrap
    Layout.columnSpan: 2
    Layout.maximumWidth: wraps && parent ? parent.width : Number.POSITIVE_INFINITY
}
