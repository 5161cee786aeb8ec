import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The polling dialog over the program's handler: the defaults shown, Save
// storing the values and restarting both poll timers with the new delays,
// Cancel storing nothing.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "PollingWithTheHandler"
        when: windowShown

        Component {
            id: dialogComponent
            PollingSettings { anchors.centerIn: parent }
        }

        function openDialog() {
            const dialog = createTemporaryObject(dialogComponent, stage)
            dialog.open()
            tryCompare(dialog, "opened", true)
            return dialog
        }

        function child(dialog, name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        function test_saveStoresTheValuesAndRestartsBothTimers() {
            Bed.start()
            // No terminal: both timers run at their idle periods.
            verify(Bed.timerInterval("prescriptionTimer") > 3000000)
            verify(Bed.timerInterval("invoiceTimer") > 3000000)
            const dialog = openDialog()
            compare(child(dialog, "prescriptionTimeText").text, "2:00")
            compare(child(dialog, "invoiceTimeText").text, "15:00")
            compare(child(dialog, "prescriptionBufferTimeText").text, "0")

            child(dialog, "prescriptionSlider").forceActiveFocus()
            keyClick(Qt.Key_Right)
            child(dialog, "invoiceBufferSlider").forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(Bed.stored("Integration/prescriptionPollDelayMillisec"), "120000")
            mouseClick(dialog.standardButton(Dialog.Save))
            tryCompare(dialog, "visible", false)

            compare(Bed.stored("Integration/prescriptionPollDelayMillisec"), "125000")
            compare(Bed.stored("Integration/invoicePollDelayMillisec"), "900000")
            compare(Bed.stored("Integration/prescriptionBufferMillisec"), undefined)
            compare(Bed.stored("Integration/invoiceBufferMillisec"), "60000")
            compare(Bed.timerInterval("prescriptionTimer"), 125000)
            compare(Bed.timerInterval("invoiceTimer"), 900000)
            verify(Bed.timerRemaining("prescriptionTimer") > 120000)
            verify(Bed.timerRemaining("invoiceTimer") > 890000)
        }

        function test_cancelStoresNothing() {
            Bed.start()
            const dialog = openDialog()
            child(dialog, "invoiceSlider").forceActiveFocus()
            keyClick(Qt.Key_Left)
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            compare(Bed.stored("Integration/invoicePollDelayMillisec"), "900000")
            verify(Bed.timerInterval("invoiceTimer") > 3000000)
            compare(child(dialog, "invoiceSlider").value, 900000)
        }
    }
}
