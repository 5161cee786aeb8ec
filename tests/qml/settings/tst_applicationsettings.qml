import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The epoch date dialog over a stand-in handler: the empty mask, keystrokes
// the validator refuses, Save of a real day, of an empty field and (refused)
// of an impossible or incomplete one, and closing without Save.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "ApplicationSettings"
        when: windowShown

        readonly property string emptyMask: "  /  /    "

        Component {
            id: dialogComponent
            ApplicationSettings { anchors.centerIn: parent }
        }

        function init() {
            IntegrationHandler.reset()
        }

        function openDialog() {
            const dialog = createTemporaryObject(dialogComponent, stage)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function field(dialog) {
            return findChild(dialog.contentItem, "epochDateTextField")
        }

        // Replaces the field's text by typing, as a user does.
        function type(dialog, keys) {
            const epochField = field(dialog)
            epochField.forceActiveFocus()
            // Focus puts the cursor at the start, with nothing selected.
            compare(epochField.cursorPosition, 0)
            compare(epochField.selectedText, "")
            epochField.selectAll()
            keyClick(Qt.Key_Delete)
            for (const key of keys)
                keyClick(key)
        }

        function press(dialog, button) {
            mouseClick(dialog.standardButton(button))
        }

        function isMarked(dialog) {
            return Qt.colorEqual(field(dialog).color, "#E04F39")
        }

        function test_noStoredDateShowsTheEmptyMask() {
            const dialog = openDialog()
            compare(dialog.title, "Application Settings")
            verify(dialog.modal)
            compare(field(dialog).displayText, testCase.emptyMask)
            verify(dialog.standardButton(Dialog.Save).enabled)
            verify(!isMarked(dialog))
        }

        function test_keystrokes_data() {
            return [
                { tag: "a day beginning with 4", keys: "4", shows: "  /  /    " },
                { tag: "day 32", keys: "32", shows: "3 /  /    " },
                { tag: "a month beginning with 2", keys: "012", shows: "01/  /    " },
                { tag: "month 13", keys: "0113", shows: "01/1 /    " },
                { tag: "a year beginning with 0", keys: "01010", shows: "01/01/    " },
                { tag: "a year beginning with 3", keys: "01013", shows: "01/01/    " },
                { tag: "letters", keys: "ab", shows: "  /  /    " },
                { tag: "the last day of a year", keys: "31122024", shows: "31/12/2024" },
                { tag: "a day beginning with 3", keys: "30", shows: "30/  /    " },
                { tag: "a year beginning with 1", keys: "01011999", shows: "01/01/1999" }
            ]
        }

        function test_keystrokes(data) {
            const dialog = openDialog()
            type(dialog, data.keys)
            compare(field(dialog).displayText, data.shows)
        }

        function test_aRealDayIsStoredAndShownAgain() {
            let dialog = openDialog()
            type(dialog, "15032024")
            verify(dialog.standardButton(Dialog.Save).enabled)
            verify(!isMarked(dialog))
            press(dialog, Dialog.Save)
            tryCompare(dialog, "visible", false)

            compare(IntegrationHandler.calls, ["epochDate=2024-03-15T00:00:00"])
            compare(IntegrationHandler.epochDate.getTime(), new Date(2024, 2, 15).getTime())
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(field(dialog).text, "15/03/2024")

            // A dialog made afresh shows it too.
            dialog = openDialog()
            compare(field(dialog).text, "15/03/2024")
        }

        function test_anEmptyFieldClearsTheDate() {
            IntegrationHandler.presetEpochDate(new Date(2024, 2, 15))
            const dialog = openDialog()
            compare(field(dialog).text, "15/03/2024")
            type(dialog, "")
            compare(field(dialog).displayText, testCase.emptyMask)
            verify(dialog.standardButton(Dialog.Save).enabled)
            verify(!isMarked(dialog))
            press(dialog, Dialog.Save)
            tryCompare(dialog, "visible", false)

            compare(IntegrationHandler.calls, ["epochDate=invalid"])
            verify(isNaN(IntegrationHandler.epochDate.getTime()))
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(field(dialog).displayText, testCase.emptyMask)
        }

        function test_anImpossibleOrIncompleteDateIsRefused_data() {
            return [
                { tag: "31 February", keys: "31022024" },
                { tag: "29 February of a common year", keys: "29022023" },
                { tag: "day 00", keys: "00012024" },
                { tag: "month 00", keys: "01002024" },
                { tag: "a year of three digits", keys: "0101202" },
                { tag: "a day alone", keys: "15" }
            ]
        }

        function test_anImpossibleOrIncompleteDateIsRefused(data) {
            IntegrationHandler.presetEpochDate(new Date(2023, 6, 1))
            const dialog = openDialog()
            type(dialog, data.keys)
            const save = dialog.standardButton(Dialog.Save)
            verify(!save.enabled)
            verify(isMarked(dialog))
            press(dialog, Dialog.Save)
            wait(50)
            verify(dialog.opened)
            compare(IntegrationHandler.calls, [])

            // Made whole again, it may be saved.
            field(dialog).selectAll()
            keyClick(Qt.Key_Delete)
            for (const key of "28022024")
                keyClick(key)
            verify(save.enabled)
            verify(!isMarked(dialog))
            press(dialog, Dialog.Save)
            tryCompare(dialog, "visible", false)
            compare(IntegrationHandler.calls, ["epochDate=2024-02-28T00:00:00"])
        }

        function test_closingWithoutSaveKeepsTheStoredDate_data() {
            return [ { tag: "Cancel", escape: false }, { tag: "Escape", escape: true } ]
        }

        function test_closingWithoutSaveKeepsTheStoredDate(data) {
            IntegrationHandler.presetEpochDate(new Date(2024, 2, 15))
            const dialog = openDialog()
            type(dialog, "3102")
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                press(dialog, Dialog.Cancel)
            tryCompare(dialog, "visible", false)

            compare(IntegrationHandler.calls, [])
            compare(IntegrationHandler.epochDate.getTime(), new Date(2024, 2, 15).getTime())
            compare(field(dialog).text, "15/03/2024")
            verify(!isMarked(dialog))
            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(field(dialog).text, "15/03/2024")
        }
    }
}
