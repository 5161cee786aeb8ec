import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The data-analytics dialog over a stand-in handler: the stored values and
// the login state shown, Apply and "Start Upload Now" doing nothing while a
// field is empty, Apply handing over the five values (the interval parsed),
// the button asking for an upload check and closing, Cancel keeping what
// was typed.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "DataAnalyticsSettings"
        when: windowShown

        readonly property var fieldNames: ["cloudServerField", "cloudLocationKeyTextField", "username", "password",
                                           "uploadFrequency"]

        Component {
            id: dialogComponent
            DataAnalyticsSettings { anchors.centerIn: parent }
        }

        Component {
            id: clickSpyComponent
            SignalSpy { signalName: "clicked" }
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

        // The button lies below the fields: scrolled into view, as a user does.
        function uploadButton(dialog) {
            const scrollArea = child(dialog, "scrollArea")
            scrollArea.contentY = scrollArea.contentHeight - scrollArea.height
            const button = child(dialog, "startUploadButton")
            waitForRendering(button)
            return button
        }

        function texts(dialog) {
            return testCase.fieldNames.map(name => child(dialog, name).text)
        }

        // Replaces the field's text by typing, as a user does.
        function retype(dialog, name, keys) {
            const field = child(dialog, name)
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const key of keys)
                keyClick(key)
        }

        function fillIn(dialog, values) {
            for (let i = 0; i < values.length; ++i)
                retype(dialog, testCase.fieldNames[i], values[i])
        }

        function expectActive(dialog, active) {
            const icon = child(dialog, "cloudStatusIcon")
            compare(icon.status, active)
            tryCompare(findChild(icon, "glyph"), "text", active ? "\u2713" : "\u2715")
            compare(child(dialog, "startUploadButton").enabled, active)
        }

        function test_showsTheStoredValuesAndTheLoginState() {
            IntegrationHandler.presetCloud("https://analytics.example", "LOC-1", "robin", "s3cret", 14)
            const dialog = openDialog()
            compare(dialog.title, "")
            verify(dialog.modal)
            compare(texts(dialog), ["https://analytics.example", "LOC-1", "robin", "s3cret", "14"])
            compare(child(dialog, "password").echoMode, TextInput.Password)
            verify(child(dialog, "password").displayText !== "s3cret")
            compare(child(dialog, "startUploadButton").text, "Start Upload Now")
            compare(child(dialog, "startUploadButton").font.capitalization, Font.MixedCase)
            // A complete account is not yet a login.
            expectActive(dialog, false)

            IntegrationHandler.setCloudActive(true)
            expectActive(dialog, true)
            IntegrationHandler.setCloudActive(false)
            expectActive(dialog, false)
        }

        // The status icon gives the link's reason for a refused login, and
        // none once a login succeeded.
        function test_theIconGivesTheLoginsReason() {
            const dialog = openDialog()
            const icon = child(dialog, "cloudStatusIcon")
            compare(icon.detail, "")
            const failure = "Login to https://analytics.example failed: Connection refused"
            IntegrationHandler.setCloudActive(false, failure)
            compare(icon.detail, failure)
            IntegrationHandler.setCloudActive(true)
            compare(icon.detail, "")
        }

        function test_anEmptyFieldStopsApplyAndUpload_data() {
            return testCase.fieldNames.map((name, index) => ({ tag: name, index: index }))
        }

        function test_anEmptyFieldStopsApplyAndUpload(data) {
            IntegrationHandler.presetCloud("https://analytics.example", "LOC-1", "robin", "s3cret", 14)
            IntegrationHandler.setCloudActive(true)
            const dialog = openDialog()
            retype(dialog, testCase.fieldNames[data.index], "")
            verify(!dialog.isValid())

            mouseClick(dialog.standardButton(Dialog.Apply))
            const button = uploadButton(dialog)
            const clicks = createTemporaryObject(clickSpyComponent, stage, { target: button })
            mouseClick(button)
            compare(clicks.count, 1)
            wait(50)
            verify(dialog.opened)
            compare(IntegrationHandler.calls, [])
        }

        function test_applyHandsOverTheFiveValuesAndStaysOpen() {
            const dialog = openDialog()
            fillIn(dialog, ["https://analytics.example", "LOC-1", "robin", "pa55-word!", "07"])
            verify(dialog.isValid())
            mouseClick(dialog.standardButton(Dialog.Apply))
            compare(IntegrationHandler.calls, ["setCloudParameters(https://analytics.example|LOC-1|robin|pa55-word!|7)"])
            wait(50)
            verify(dialog.opened)
            // The fields show the stored values again, the interval parsed.
            compare(texts(dialog), ["https://analytics.example", "LOC-1", "robin", "pa55-word!", "7"])
            compare(child(dialog, "password").echoMode, TextInput.Password)
            expectActive(dialog, false)

            IntegrationHandler.setCloudActive(true)
            expectActive(dialog, true)
        }

        function test_theIntervalTakesWholeNumbersOnly_data() {
            return [
                { tag: "digits", keys: "30", shows: "30" },
                { tag: "a sign", keys: "-3", shows: "3" },
                { tag: "letters", keys: "a1b", shows: "1" },
                { tag: "a decimal point", keys: "1.5", shows: "15" }
            ]
        }

        function test_theIntervalTakesWholeNumbersOnly(data) {
            const dialog = openDialog()
            retype(dialog, "uploadFrequency", data.keys)
            compare(child(dialog, "uploadFrequency").text, data.shows)
        }

        function test_startUploadNowAsksForAnUploadCheckAndCloses() {
            IntegrationHandler.presetCloud("https://analytics.example", "LOC-1", "robin", "s3cret", 14)
            const dialog = openDialog()
            const button = uploadButton(dialog)
            mouseClick(button)
            compare(IntegrationHandler.calls, [])

            IntegrationHandler.setCloudActive(true)
            // Typed but not applied: the check uses the stored settings.
            retype(dialog, "username", "someone-else")
            mouseClick(button)
            compare(IntegrationHandler.calls, ["initiateManualUpload()"])
            tryCompare(dialog, "visible", false)
        }

        function test_closingKeepsTheTypedTexts_data() {
            return [ { tag: "Cancel", escape: false }, { tag: "Escape", escape: true } ]
        }

        function test_closingKeepsTheTypedTexts(data) {
            IntegrationHandler.presetCloud("https://analytics.example", "LOC-1", "robin", "s3cret", 14)
            const dialog = openDialog()
            retype(dialog, "cloudServerField", "https://typed.example")
            retype(dialog, "password", "typed")
            if (data.escape)
                keyClick(Qt.Key_Escape)
            else
                mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            compare(IntegrationHandler.calls, [])

            dialog.open()
            tryCompare(dialog, "opened", true)
            compare(texts(dialog), ["https://typed.example", "LOC-1", "robin", "typed", "14"])

            // A change of the stored value shows again.
            IntegrationHandler.presetCloud("https://stored.example", "LOC-1", "robin", "s3cret", 14)
            compare(texts(dialog), ["https://stored.example", "LOC-1", "robin", "s3cret", "14"])
        }
    }
}
