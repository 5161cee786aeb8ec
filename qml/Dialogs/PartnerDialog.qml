import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../Items" as Items

// The frame every partner's settings dialog shares: a title with the
// integration's status, then a two-column grid of rows (a label cell and a
// field cell each), inside a scroll area unless the dialog leaves it out.
// The rows a dialog declares go into the grid. The dialog holds no setting:
// its switches write the integration at once, its text fields are handed on
// by the dialog's own Apply handler.
Dialog {
    id: partnerDialog

    property string heading
    property bool status: false
    property bool scrollable: true
    property int frameWidth: 440
    property int frameHeight: 350
    default property alias rows: gridLayout.data

    // The host of an address: no scheme, user, port or path; empty when
    // there is none. Serves both the stored address and what the user typed,
    // so that a typed "http://" or port is not wrapped a second time.
    function hostOf(address) {
        let rest = String(address ?? "").trim().replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "")
        rest = rest.split(/[/?#]/)[0].replace(/^.*@/, "")
        if (rest.startsWith("[")) {
            const end = rest.indexOf("]")
            return end >= 0 ? rest.slice(0, end + 1) : rest
        }
        const colon = rest.indexOf(":")
        return colon >= 0 ? rest.slice(0, colon) : rest
    }

    modal: true
    standardButtons: Dialog.Apply | Dialog.Close

    contentItem: Item {
        objectName: "frame"
        implicitWidth: partnerDialog.frameWidth
        implicitHeight: partnerDialog.frameHeight

        Column {
            id: column
            width: parent.width
            spacing: 40

            Row {
                id: titleRow
                spacing: 20

                Label {
                    objectName: "heading"
                    anchors.verticalCenter: parent.verticalCenter
                    text: partnerDialog.heading
                    font.pointSize: 16
                }

                Items.RoundStatusIcon {
                    objectName: "statusIcon"
                    status: partnerDialog.status
                }
            }

            Flickable {
                id: flickable
                objectName: "scrollArea"
                visible: partnerDialog.scrollable
                height: partnerDialog.scrollable ? partnerDialog.frameHeight - titleRow.height : 0
                width: contentItem.width
                contentWidth: column.width
                contentHeight: gridLayout.height + 50
                clip: true

                ScrollBar.vertical: ScrollBar {
                    objectName: "scrollBar"
                    policy: ScrollBar.AlwaysOn
                    width: 10
                }
            }

            // In the scroll area, clear of its scroll bar, or straight below
            // the title when the dialog has none.
            GridLayout {
                id: gridLayout
                objectName: "gridLayout"
                parent: partnerDialog.scrollable ? flickable.contentItem : column
                width: column.width - (partnerDialog.scrollable ? 15 : 0)
                columns: 2
                rowSpacing: 15
                columnSpacing: 30
            }
        }
    }
}
