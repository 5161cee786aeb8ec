import QtQuick
import QtQuick.Controls

// A tool tip that shows its text as it is. What it shows often comes from
// outside (a server's reply, a driver's message), and a tool tip's own text
// would be read as markup when it looks like some: drawn in its styles, and
// an image it names fetched while the pointer rests.
ToolTip {
    id: toolTip

    contentItem: Label {
        text: toolTip.text
        font: toolTip.font
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
}
