import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The data-analytics dialog over the program's handler and the analytics
// service on loopback: nothing is stored or sent while a field is empty;
// Apply stores the account (the password enciphered) and logs in, and the
// outcome shows; "Start Upload Now" asks the service for its uploads.
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "DataAnalyticsWithTheHandler"
        when: windowShown

        readonly property var fieldNames: ["cloudServerField", "cloudLocationKeyTextField", "username", "password",
                                           "uploadFrequency"]

        Component {
            id: dialogComponent
            DataAnalyticsSettings { anchors.centerIn: parent }
        }

        // The window's content area below its 70 high header, in which the
        // program centres the dialog.
        Component {
            id: windowComponent
            Item {
                property alias dialog: dialog
                y: 70
                width: 720
                height: 570
                DataAnalyticsSettings { id: dialog; anchors.centerIn: parent }
            }
        }

        Component {
            id: imageComponent
            Image {}
        }

        TextMetrics { id: textMetrics }
        FontMetrics { id: fontMetrics; font: textMetrics.font }

        function openDialog(dialog) {
            if (!dialog)
                dialog = createTemporaryObject(dialogComponent, stage)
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
            tryCompare(child(dialog, "cloudStatusIcon"), "status", active, 20000)
            tryCompare(findChild(child(dialog, "cloudStatusIcon"), "glyph"), "text", active ? "\u2713" : "\u2715")
            compare(child(dialog, "startUploadButton").enabled, active)
        }

        // The answer to a login the service refuses, Apply clicked with
        // `logins` logins counted and no reason shown before. The icon is
        // red already before that login (a handler starts inactive), so the
        // refusal's reason is what tells that the answer came.
        function expectRefused(dialog, logins) {
            tryVerify(() => IntegrationHandler.cloudLoginError !== "", 20000, "the refused login's reason never came")
            compare(Bed.requests("login"), logins + 1)
            expectActive(dialog, false)
        }

        function test_anEmptyFieldStoresAndSendsNothing() {
            Bed.start()
            const dialog = openDialog()
            const logins = Bed.requests("login")
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "", "7"])
            mouseClick(dialog.standardButton(Dialog.Apply))
            wait(200)
            verify(dialog.opened)
            compare(Bed.requests("login"), logins)
            compare(Bed.stored("PyxoraCloud/user"), undefined)
            compare(Bed.stored("PyxoraCloud/key"), undefined)
        }

        function test_afterAStartTheStoredAccountIsNotYetActive() {
            Bed.storeAccount()
            Bed.start(true)
            const dialog = openDialog()
            compare(texts(dialog), [Bed.cloudAddress, "LOC-1", "robin", "pa55-w0rd", "7"])
            expectActive(dialog, false)
        }

        function test_applyStoresTheAccountLogsInAndStartsAnUpload() {
            Bed.start()
            const dialog = openDialog()
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "pa55-w0rd", "07"])
            const logins = Bed.requests("login")
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectActive(dialog, true)
            verify(dialog.opened)
            compare(Bed.requests("login"), logins + 1)

            compare(Bed.stored("PyxoraCloud/baseAddress"), Bed.cloudAddress)
            compare(Bed.stored("PyxoraCloud/key"), "LOC-1")
            compare(Bed.stored("PyxoraCloud/user"), "robin")
            compare(Bed.stored("PyxoraCloud/encrypted"), "true")
            compare(Bed.decipher(Bed.stored("PyxoraCloud/psswd")), "pa55-w0rd")
            verify(!Bed.settingsFileContains("pa55-w0rd"))
            compare(Bed.stored("PyxoraCloud/updateFrequencyDays"), "7")
            compare(texts(dialog), [Bed.cloudAddress, "LOC-1", "robin", "pa55-w0rd", "7"])
            compare(child(dialog, "password").echoMode, TextInput.Password)
            verify(child(dialog, "password").displayText !== "pa55-w0rd")

            const checks = Bed.requests("get-latest-upload")
            mouseClick(uploadButton(dialog))
            tryCompare(dialog, "visible", false)
            tryVerify(() => Bed.requests("get-latest-upload") === checks + 1, 20000)
        }

        function test_aFailedLoginTurnsTheIconRed() {
            Bed.start()
            const dialog = openDialog()
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "pa55-w0rd", "7"])
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectActive(dialog, true)

            retype(dialog, "password", "wrong")
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectActive(dialog, false)
            compare(Bed.decipher(Bed.stored("PyxoraCloud/psswd")), "wrong")
            const checks = Bed.requests("get-latest-upload")
            mouseClick(uploadButton(dialog))
            wait(50)
            verify(dialog.opened)
            compare(Bed.requests("get-latest-upload"), checks)
        }

        // How many pixels of the item's rectangle in the picture hold
        // exactly that colour.
        function pixelsOf(image, item, colour) {
            const rect = item.mapToItem(stage, 0, 0, item.width, item.height)
            let count = 0
            for (let y = Math.ceil(rect.y); y < Math.floor(rect.y + rect.height); ++y) {
                for (let x = Math.ceil(rect.x); x < Math.floor(rect.x + rect.width); ++x) {
                    if (Qt.colorEqual(image.pixel(x, y), colour))
                        ++count
                }
            }
            return count
        }

        function wholeInView(item, view) {
            const rect = item.mapToItem(stage, 0, 0, item.width, item.height)
            const shown = view.mapToItem(stage, 0, 0, view.width, view.height)
            return rect.x >= Math.max(shown.x, 0) - 0.5 && rect.y >= Math.max(shown.y, 0) - 0.5
                && rect.x + rect.width <= Math.min(shown.x + shown.width, stage.width) + 0.5
                && rect.y + rect.height <= Math.min(shown.y + shown.height, stage.height) + 0.5
        }

        // In the window's fixed size, after a login refused: the fifth row
        // and "Start Upload Now" show whole without scrolling, and the
        // status icon shows the red cross.
        function test_everyRowShowsAfterAFailedLogin() {
            Bed.start()
            const holder = createTemporaryObject(windowComponent, stage)
            const dialog = openDialog(holder.dialog)
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "wrong", "7"])
            compare(IntegrationHandler.cloudLoginError, "")
            const logins = Bed.requests("login")
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectRefused(dialog, logins)
            compare(child(dialog, "scrollArea").contentY, 0)
            const view = child(dialog, "scrollArea")
            const interval = child(dialog, "uploadFrequency")
            let intervalLabel = null
            for (const cell of interval.parent.children) {
                if (cell.text === "Upload Interval(Days):")
                    intervalLabel = cell
            }
            verify(intervalLabel)
            const button = child(dialog, "startUploadButton")
            for (const item of [intervalLabel, interval, button])
                verify(wholeInView(item, view), item + " out of view")
            waitForRendering(dialog.contentItem)
            wait(500) // the status icon's fade
            const image = grabImage(stage)
            image.save(Bed.artefactFolder + "/data-analytics-refused.png")
            compare(image.width, 720)
            compare(image.height, 640)
            verify(pixelsOf(image, child(dialog, "cloudStatusIcon"), "#E04F39") > 100)
            // The label's text and the button's caption are drawn.
            let dark = 0
            const label = intervalLabel.mapToItem(stage, 0, 0, intervalLabel.width, intervalLabel.height)
            for (let y = Math.ceil(label.y); y < Math.floor(label.y + label.height); ++y) {
                for (let x = Math.ceil(label.x); x < Math.floor(label.x + label.width); ++x) {
                    const pixel = image.pixel(x, y)
                    if (pixel.r + pixel.g + pixel.b < 1.2)
                        ++dark
                }
            }
            verify(dark > 20, dark)
        }

        // A login the service refuses: with the real pointer resting on the
        // red cross, its tool tip says where the login went and why it
        // failed, never with the password, drawn whole in the window.
        function test_aRefusedLoginSaysWhyUnderThePointer() {
            Bed.start()
            const holder = createTemporaryObject(windowComponent, stage)
            const dialog = openDialog(holder.dialog)
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "not-the-password", "7"])
            compare(IntegrationHandler.cloudLoginError, "")
            const logins = Bed.requests("login")
            const apply = dialog.standardButton(Dialog.Apply)
            verify(Pointer.click(apply, apply.width / 2, apply.height / 2), Pointer.error())
            expectRefused(dialog, logins)
            const icon = child(dialog, "cloudStatusIcon")
            const failure = IntegrationHandler.cloudLoginError
            const where = "Login to " + Bed.cloudAddress + " failed: "
            verify(failure.startsWith(where) && failure.length > where.length, failure)
            verify(!failure.includes("not-the-password"), failure)
            compare(icon.detail, failure)

            const toolTip = findChild(icon, "toolTip")
            verify(toolTip)
            verify(!toolTip.visible)
            verify(Pointer.hover(icon, icon.width / 2, icon.height / 2))
            tryCompare(toolTip, "opened", true, 5000)
            compare(toolTip.text, failure)
            const card = toolTip.background
            const onStage = card.mapToItem(stage, 0, 0, card.width, card.height)
            verify(onStage.x >= 0 && onStage.y >= 0 && onStage.x + onStage.width <= stage.width
                   && onStage.y + onStage.height <= stage.height, "the tool tip runs out of the window")
            const saved = Pointer.pictureShowing(stage, "data-analytics-refused-tooltip", card, card.color, 40,
                                                 card.width * card.height / 2, 10000)
            verify(saved.length > 0, "no picture")
            const shown = Pointer.pixelsNear(card, card.color, 40)
            verify(shown > card.width * card.height / 2, shown + " of " + card.width * card.height + "; see " + saved)
            verify(Pointer.leave())
            tryCompare(toolTip, "visible", false, 5000)

            // A login that succeeds clears the reason.
            retype(dialog, "password", "pa55-w0rd")
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectActive(dialog, true)
            compare(IntegrationHandler.cloudLoginError, "")
        }

        // The item lays the text out as it is: read as markup, its tags
        // would take no room (the reply's tags alone are some fifty
        // characters).
        function verifyShownAsText(item, text) {
            compare(item.text, text)
            compare(item.textFormat, Text.PlainText)
            textMetrics.font = item.font
            textMetrics.text = text
            const laidOut = item.implicitWidth - item.leftPadding - item.rightPadding
            verify(Math.abs(laidOut - textMetrics.advanceWidth) < 3 * fontMetrics.averageCharacterWidth,
                   laidOut + " wide, the text as it is " + textMetrics.advanceWidth)
        }

        // An image loaded now comes through the loader behind any that the
        // texts shown so far asked for; once it has arrived, so has every
        // request for the probe.
        function verifyNoProbeFetched() {
            createTemporaryObject(imageComponent, stage, { source: Bed.imageAddress + "/later.png" })
            tryVerify(() => Bed.imageRequests("/later.png") > 0, 10000, "the later image never arrived")
            compare(Bed.imageRequests("/probe.png"), 0, "the tool tip fetched the image its text names")
        }

        // A refusal whose reply holds markup: under the pointer the tool
        // tip shows the reply as it came, tags and all, and nothing the
        // tags name is fetched.
        function test_aRefusalsMarkupShowsAsText() {
            Bed.start()
            const markup = '<b>x</b><img src="' + Bed.imageAddress + '/probe.png">'
            Bed.refuseNextLogin(markup)
            const holder = createTemporaryObject(windowComponent, stage)
            const dialog = openDialog(holder.dialog)
            fillIn(dialog, [Bed.cloudAddress, "LOC-1", "robin", "pa55-w0rd", "7"])
            compare(IntegrationHandler.cloudLoginError, "")
            const logins = Bed.requests("login")
            mouseClick(dialog.standardButton(Dialog.Apply))
            expectRefused(dialog, logins)
            const failure = IntegrationHandler.cloudLoginError
            verify(failure.startsWith("Login to " + Bed.cloudAddress + " failed: ") && failure.endsWith(markup), failure)
            const icon = child(dialog, "cloudStatusIcon")
            compare(icon.status, false)
            const toolTip = findChild(icon, "toolTip")
            verify(toolTip)
            verify(Pointer.hover(icon, icon.width / 2, icon.height / 2), Pointer.error())
            tryCompare(toolTip, "opened", true, 5000)
            tryCompare(toolTip, "opacity", 1, 5000)
            const saved = Pointer.picture(stage, "data-analytics-markup-tooltip")
            verify(saved.length > 0, "no picture")
            verifyNoProbeFetched()
            compare(toolTip.text, failure)
            verifyShownAsText(toolTip.contentItem, failure)
            verify(Pointer.leave())
            tryCompare(toolTip, "visible", false, 5000)
        }

        function test_cancelKeepsTheTypedTextsAndStoresNothing() {
            Bed.storeAccount()
            Bed.start(true)
            const dialog = openDialog()
            retype(dialog, "username", "sam")
            retype(dialog, "uploadFrequency", "30")
            mouseClick(dialog.standardButton(Dialog.Cancel))
            tryCompare(dialog, "visible", false)
            compare(Bed.stored("PyxoraCloud/user"), "robin")
            compare(Bed.stored("PyxoraCloud/updateFrequencyDays"), undefined)

            openDialog(dialog)
            compare(texts(dialog), [Bed.cloudAddress, "LOC-1", "sam", "pa55-w0rd", "30"])
        }
    }
}
