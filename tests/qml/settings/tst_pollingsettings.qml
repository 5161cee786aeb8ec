import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The polling dialog over a stand-in handler: read-outs of the stored values,
// the sliders' ranges and keyboard steps, Save writing all four values in
// order (each delay write restarting its timer), closing without Save
// dropping the moves.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "PollingSettings"
        when: windowShown

        Component {
            id: dialogComponent
            PollingSettings { anchors.centerIn: parent }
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

        function child(dialog, name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        function press(dialog, button) {
            mouseClick(dialog.standardButton(button))
            tryCompare(dialog, "visible", false)
        }

        function test_readOuts_data() {
            return [
                { tag: "stored prescription delay", stored: [120000, 900000, 0, 0], name: "prescription", shows: "2:00" },
                { tag: "invoice default", stored: [120000, 900000, 0, 0], name: "invoice", shows: "15:00" },
                { tag: "buffer at its maximum", stored: [120000, 900000, 28800000, 0], name: "prescriptionBuffer", shows: "8:00:00" },
                { tag: "buffer at 0", stored: [120000, 900000, 0, 0], name: "invoiceBuffer", shows: "0" },
                { tag: "delay of 1:05", stored: [120000, 65000, 0, 0], name: "invoice", shows: "1:05" }
            ]
        }

        function test_readOuts(data) {
            IntegrationHandler.presetPolling(data.stored[0], data.stored[1], data.stored[2], data.stored[3])
            const dialog = openDialog()
            compare(child(dialog, data.name + "TimeText").text, data.shows)
        }

        function test_rangesAndKeyboardSteps_data() {
            return [
                { tag: "prescription delay", name: "prescription", from: 60000, to: 3600000, step: 5000, value: 120000 },
                { tag: "invoice delay", name: "invoice", from: 60000, to: 3600000, step: 5000, value: 900000 },
                { tag: "prescription buffer", name: "prescriptionBuffer", from: 0, to: 28800000, step: 60000, value: 0 },
                { tag: "invoice buffer", name: "invoiceBuffer", from: 0, to: 28800000, step: 60000, value: 0 }
            ]
        }

        function test_rangesAndKeyboardSteps(data) {
            const dialog = openDialog()
            const slider = child(dialog, data.name + "Slider")
            compare(slider.from, data.from)
            compare(slider.to, data.to)
            compare(slider.stepSize, data.step)
            compare(slider.width, 400)
            compare(slider.value, data.value)

            slider.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(slider.value, data.value + data.step)
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Left)
            compare(slider.value, data.value + data.step)
            // The read-out follows the slider at once; the handler hears nothing.
            compare(child(dialog, data.name + "TimeText").delay, data.value + data.step)
            compare(IntegrationHandler.calls, [])
        }

        function test_saveWritesAllFourAndRestartsBothTimers_data() {
            return [
                { tag: "unchanged", moves: 0, delay: 120000, buffer: 0 },
                { tag: "moved", moves: 2, delay: 130000, buffer: 120000 }
            ]
        }

        function test_saveWritesAllFourAndRestartsBothTimers(data) {
            const dialog = openDialog()
            for (const name of ["prescriptionSlider", "invoiceBufferSlider"]) {
                child(dialog, name).forceActiveFocus()
                for (let i = 0; i < data.moves; ++i)
                    keyClick(Qt.Key_Right)
            }
            press(dialog, Dialog.Save)
            compare(IntegrationHandler.calls, [
                "prescriptionPollDelayMillisec=" + data.delay,
                "invoicePollDelayMillisec=900000",
                "prescriptionBufferMillisec=0",
                "invoiceBufferMillisec=" + data.buffer
            ])
            compare(IntegrationHandler.prescriptionTimerRestarts, 1)
            compare(IntegrationHandler.invoiceTimerRestarts, 1)
            compare(IntegrationHandler.prescriptionPollDelayMillisec, data.delay)
            compare(IntegrationHandler.invoiceBufferMillisec, data.buffer)
        }

        function test_closingWithoutSaveRestoresTheSliders_data() {
            return [ { tag: "Cancel", escape: false }, { tag: "Escape", escape: true } ]
        }

        function test_closingWithoutSaveRestoresTheSliders(data) {
            IntegrationHandler.presetPolling(300000, 600000, 180000, 240000)
            const dialog = openDialog()
            const names = ["prescriptionSlider", "invoiceSlider", "prescriptionBufferSlider", "invoiceBufferSlider"]
            for (const name of names) {
                child(dialog, name).forceActiveFocus()
                keyClick(Qt.Key_Left)
            }
            compare(child(dialog, "prescriptionSlider").value, 295000)
            if (data.escape) {
                keyClick(Qt.Key_Escape)
                tryCompare(dialog, "visible", false)
            } else {
                press(dialog, Dialog.Cancel)
            }
            compare(IntegrationHandler.calls, [])
            compare(names.map(name => child(dialog, name).value), [300000, 600000, 180000, 240000])

            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(child(dialog, "prescriptionSlider").value, 300000)
            compare(child(dialog, "prescriptionTimeText").text, "5:00")
        }

        function test_aStoredValueOutsideTheRangeIsSavedAtTheNearerEnd() {
            IntegrationHandler.presetPolling(30000, 7200000, 0, 30000000)
            const dialog = openDialog()
            compare(child(dialog, "prescriptionSlider").value, 60000)
            compare(child(dialog, "invoiceSlider").value, 3600000)
            compare(child(dialog, "invoiceBufferTimeText").text, "8:00:00")
            press(dialog, Dialog.Save)
            compare(IntegrationHandler.calls, [
                "prescriptionPollDelayMillisec=60000",
                "invoicePollDelayMillisec=3600000",
                "prescriptionBufferMillisec=0",
                "invoiceBufferMillisec=28800000"
            ])
        }
    }
}
