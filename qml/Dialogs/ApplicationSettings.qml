import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The epoch date: polled scripts and invoices dated before that day are
// dropped. Save takes an empty field, which clears the date and lets every
// item through, or a complete text that names a real day. Anything else
// keeps Save disabled and marks the field: stored, it would become an
// invalid date that silently switches the filter off.
Dialog {
    id: applicationSettings

    title: "Application Settings"
    standardButtons: Dialog.Save | Dialog.Cancel
    modal: true

    onAccepted: {
        if (owner.handler)
            owner.handler.epochDate = epochDateTextField.epochDate
    }
    onClosed: epochDateTextField.showStoredDate()

    Component.onCompleted: {
        epochDateTextField.showStoredDate()
        applicationSettings.standardButton(Dialog.Save).enabled = Qt.binding(() => epochDateTextField.savable)
    }

    // Every value belongs to the integration handler, which the program
    // publishes before the window loads; a document loaded without it shows
    // empty values instead of failing its bindings.
    QtObject {
        id: owner
        readonly property var handler: typeof IntegrationHandler === "undefined" ? null : IntegrationHandler // qmllint disable unqualified
    }

    Item {
        implicitWidth: 440
        implicitHeight: 240

        GridLayout {
            columns: 2
            rowSpacing: 15
            columnSpacing: 30

            Label {
                Layout.alignment: Qt.AlignRight
                text: "Epoch Date:"
                font.pointSize: 13
            }

            TextField {
                id: epochDateTextField
                objectName: "epochDateTextField"

                // The text as a day at local midnight; invalid while the text
                // is incomplete or names no real day.
                property date epochDate: Date.fromLocaleString(Qt.locale(), epochDateTextField.text, "dd/MM/yyyy")
                // Only the separators typed: no epoch date.
                readonly property bool blank: epochDateTextField.text.replace(/[\/ ]/g, "") === ""
                readonly property bool savable: epochDateTextField.blank
                    || (epochDateTextField.acceptableInput && !isNaN(epochDateTextField.epochDate.getTime()))

                function showStoredDate() {
                    epochDateTextField.text = owner.handler ? Qt.formatDate(owner.handler.epochDate, "dd/MM/yyyy") : ""
                }

                inputMask: "99/99/9999"
                inputMethodHints: Qt.ImhDigitsOnly
                // Checked with the mask's blanks in the unfilled places, so
                // that a keystroke no day could follow is refused.
                validator: RegularExpressionValidator {
                    regularExpression: /^([0-2 ][0-9 ]|3[01 ])\/([0 ][0-9 ]|1[0-2 ])\/[12 ][0-9 ]{3}$/
                }
                selectByMouse: true
                Material.foreground: epochDateTextField.savable ? undefined : "#E04F39"
                Material.accent: epochDateTextField.savable ? undefined : "#E04F39"

                onFocusChanged: {
                    if (epochDateTextField.focus)
                        epochDateTextField.select(0, 0)
                }
            }
        }
    }
}
