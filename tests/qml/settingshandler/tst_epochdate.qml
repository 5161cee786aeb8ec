import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The epoch date dialog over the program's handler: what Save stores in the
// settings file, what a new start shows, and what is refused or dropped.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "EpochDateWithTheHandler"
        when: windowShown

        readonly property string emptyMask: "  /  /    "

        Component {
            id: dialogComponent
            ApplicationSettings { anchors.centerIn: parent }
        }

        function openDialog(dialog) {
            if (!dialog)
                dialog = createTemporaryObject(dialogComponent, stage)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function field(dialog) {
            return findChild(dialog.contentItem, "epochDateTextField")
        }

        function retype(dialog, keys) {
            const epochField = field(dialog)
            epochField.forceActiveFocus()
            epochField.selectAll()
            keyClick(Qt.Key_Delete)
            for (const key of keys)
                keyClick(key)
        }

        function close(dialog, button) {
            mouseClick(dialog.standardButton(button))
            tryCompare(dialog, "visible", false)
        }

        function test_aDayIsStoredShownAfterARestartAndClearedByAnEmptyField() {
            Bed.start()
            let dialog = openDialog()
            compare(field(dialog).displayText, testCase.emptyMask)
            retype(dialog, "4")
            compare(field(dialog).displayText, testCase.emptyMask)

            retype(dialog, "15032024")
            close(dialog, Dialog.Save)
            compare(Bed.storedEpochDate(), "2024-03-15T00:00:00")
            compare(IntegrationHandler.epochDate.getTime(), new Date(2024, 2, 15).getTime())
            openDialog(dialog)
            compare(field(dialog).text, "15/03/2024")
            close(dialog, Dialog.Cancel)

            // The next start reads it back.
            Bed.start(true)
            dialog = openDialog()
            compare(field(dialog).text, "15/03/2024")

            retype(dialog, "")
            close(dialog, Dialog.Save)
            compare(Bed.storedEpochDate(), "invalid")
            verify(isNaN(IntegrationHandler.epochDate.getTime()))
            openDialog(dialog)
            compare(field(dialog).displayText, testCase.emptyMask)
        }

        function test_anImpossibleOrIncompleteDateIsNotStored_data() {
            return [
                { tag: "31 February", keys: "31022024" },
                { tag: "incomplete", keys: "150320" }
            ]
        }

        function test_anImpossibleOrIncompleteDateIsNotStored(data) {
            Bed.start()
            IntegrationHandler.epochDate = new Date(2024, 2, 15)
            const dialog = openDialog()
            retype(dialog, data.keys)
            verify(!dialog.standardButton(Dialog.Save).enabled)
            mouseClick(dialog.standardButton(Dialog.Save))
            wait(50)
            verify(dialog.opened)
            compare(Bed.storedEpochDate(), "2024-03-15T00:00:00")

            close(dialog, Dialog.Cancel)
            compare(Bed.storedEpochDate(), "2024-03-15T00:00:00")
            compare(field(dialog).text, "15/03/2024")
            openDialog(dialog)
            compare(field(dialog).text, "15/03/2024")
        }
    }
}
