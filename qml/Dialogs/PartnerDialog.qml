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
//
// Every row of a scrolling dialog is meant to be seen without scrolling: the
// frame is at least frameWidth by frameHeight and grows to its rows, as far
// as the window allows; the dialog then moves up over the window's header
// rather than running off its bottom. Only rows that still do not fit (a
// driver message of many lines) need the scroll area, and an error row that
// appears below its visible part is brought into view.
Dialog {
    id: partnerDialog

    property string heading
    property bool status: false
    // What the integration said of its last failure; the status icon shows
    // it while the pointer rests on its red cross.
    property string statusDetail: ""
    // What the polls wait for or gave up of the partner's records; the
    // status icon shows it whatever its status.
    property string statusNotice: ""
    property bool scrollable: true
    property int frameWidth: 440
    property int frameHeight: 350
    default property alias rows: gridLayout.data

    // The height the content may take inside the window, the dialog's
    // paddings, header and footer and its margins to the window's edges left
    // out.
    readonly property real _roomForContent: (Overlay.overlay ? Overlay.overlay.height : frameHeight)
                                            - 2 * Math.max(margins, 0) - topPadding - bottomPadding
                                            - implicitHeaderHeight - implicitFooterHeight - spacing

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

    // Scrolls the error row, when it shows a text, fully into view; the rows
    // above it stay as far as there is room.
    function _showError() {
        if (!partnerDialog.scrollable)
            return
        for (const cell of gridLayout.children) {
            if (cell.objectName !== "errorRow" || !cell.visible || cell.text.length === 0)
                continue
            const bottom = cell.y + cell.height
            const hidden = bottom - (flickable.contentY + flickable.height)
            if (hidden > 0)
                flickable.contentY = Math.min(flickable.contentY + hidden, flickable.contentHeight - flickable.height)
            else if (cell.y < flickable.contentY)
                flickable.contentY = Math.max(cell.y, 0)
        }
    }

    modal: true
    margins: 8
    standardButtons: Dialog.Apply | Dialog.Close

    onOpened: partnerDialog._showError()

    // The grid's error row, if the dialog has one; a new text may come with
    // no change of height.
    property Item _errorRow: null
    Component.onCompleted: {
        for (const cell of gridLayout.children) {
            if (cell.objectName === "errorRow")
                partnerDialog._errorRow = cell
        }
    }

    contentItem: Item {
        objectName: "frame"
        implicitWidth: partnerDialog.frameWidth
        implicitHeight: partnerDialog.scrollable
                        ? Math.max(partnerDialog.frameHeight,
                                   Math.min(partnerDialog._roomForContent,
                                            titleRow.height + column.spacing + flickable.contentHeight))
                        : partnerDialog.frameHeight

        Connections {
            target: partnerDialog._errorRow
            ignoreUnknownSignals: true
            function onTextChanged() { Qt.callLater(partnerDialog._showError) }
        }

        Column {
            id: column
            width: parent.width
            spacing: 24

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
                    detail: partnerDialog.statusDetail
                    notice: partnerDialog.statusNotice
                }
            }

            Flickable {
                id: flickable
                objectName: "scrollArea"
                visible: partnerDialog.scrollable
                // What the frame leaves below the title.
                height: partnerDialog.scrollable ? Math.max(column.parent.height - titleRow.height - column.spacing, 0) : 0
                width: contentItem.width
                contentWidth: column.width
                contentHeight: gridLayout.height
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
                rowSpacing: 10
                columnSpacing: 30

                // A grown or shrunk row (an error of more lines) moves the
                // error row; it is shown once the layout has settled.
                onHeightChanged: Qt.callLater(partnerDialog._showError)
            }
        }
    }
}
