import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row's label cell. A switch row's label stays on one line; a text or
// status row's label wraps and sits at the top of its cell, level with the
// field's text.
Label {
    property int cellWidth: 140
    property bool fieldLabel: false

    font.pointSize: 13
    textFormat: Text.PlainText
    wrapMode: fieldLabel ? Text.WordWrap : Text.NoWrap
    horizontalAlignment: fieldLabel ? Text.AlignRight : Text.AlignLeft
    Layout.minimumWidth: cellWidth
    Layout.maximumWidth: cellWidth
    Layout.alignment: fieldLabel ? Qt.AlignRight | Qt.AlignTop : Qt.AlignLeft
    Layout.topMargin: fieldLabel ? 10 : 0
}
