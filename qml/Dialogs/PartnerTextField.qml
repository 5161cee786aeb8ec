import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A text row's field cell.
TextField {
    property int cellWidth: 200

    selectByMouse: true
    Layout.minimumWidth: cellWidth
    Layout.maximumWidth: cellWidth
}
