import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The configuration popup over its view model and the stand-in controller:
// the code check and the paste button, the tabs and the chosen backend kept
// equal, what the saved connection and a running local activation enable,
// the port field's validator, and the error lines.
// qmllint disable unqualified
Item {
    id: stage
    width: 720
    height: 640

    TestCase {
        id: testCase
        name: "BackendConfigurationPopup"
        when: windowShown

        Component {
            id: popupComponent
            BackendConfigurationPopup { anchors.centerIn: parent }
        }

        // Puts text on the clipboard the way a user's copy does.
        TextField {
            id: clipboardSource
            visible: false
        }

        function init() {
            Client.reset()
        }

        function openPopup() {
            const popup = createTemporaryObject(popupComponent, stage)
            popup.open()
            // Clicks go to the popup once its enter transition has settled.
            tryCompare(popup, "opened", true, 5000)
            waitForRendering(popup.contentItem)
            return popup
        }

        // The user picks the cloud: with no backend active yet no choice is
        // made for them.
        function chooseCloud(popup) {
            mouseClick(child(popup, "localTab"))
            mouseClick(child(popup, "cloudTab"))
            compare(popup.viewModel.userSelectedBackend, "px.restapi")
        }

        function child(popup, name) {
            const found = findChild(popup.contentItem, name) || findChild(popup.footer, name)
            verify(found, name)
            return found
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const character of text)
                keyClick(character)
        }

        function test_codeCheck_data() {
            return [
                { tag: "empty", code: "", enabled: false },
                { tag: "blank", code: " ", enabled: false },
                { tag: "blank inside", code: "ab 12", enabled: false },
                { tag: "dash inside", code: "ab-12", enabled: false },
                { tag: "letter beyond F", code: "abg1", enabled: false },
                { tag: "digits", code: "0123456789", enabled: true },
                { tag: "both letter cases", code: "abcdefABCDEF09", enabled: true }
            ]
        }

        function test_codeCheck(data) {
            const popup = openPopup()
            chooseCloud(popup)
            const field = child(popup, "oauthCode")
            typeInto(field, data.code)
            compare(popup.viewModel.portalOAuthCode, data.code)
            compare(popup.viewModel.codeLooksAcceptable, data.enabled)
            compare(child(popup, "activateButton").enabled, data.enabled)
        }

        function test_pasteTrimsTheCode() {
            const popup = openPopup()
            chooseCloud(popup)
            const field = child(popup, "oauthCode")
            typeInto(field, "zz")
            clipboardSource.text = "   C0FFEE42  "
            clipboardSource.selectAll()
            clipboardSource.copy()
            // The button is loaded in the background.
            tryVerify(() => findChild(popup.contentItem, "pasteButton") !== null, 5000)
            const paste = child(popup, "pasteButton")
            tryVerify(() => paste.enabled, 5000)
            mouseClick(paste)
            compare(field.text, "C0FFEE42")
            compare(popup.viewModel.portalOAuthCode, "C0FFEE42")
            verify(child(popup, "activateButton").enabled)
        }

        function test_viewModelEmptiesTheField() {
            const popup = openPopup()
            chooseCloud(popup)
            const field = child(popup, "oauthCode")
            typeInto(field, "abc")
            popup.viewModel.portalOAuthCode = ""
            compare(field.text, "")
            verify(!child(popup, "activateButton").enabled)
        }

        function test_tabsAndChoiceStayEqual_data() {
            return [
                { tag: "cloud", backend: "px.restapi", index: 0 },
                { tag: "local", backend: "px.mssql", index: 1 },
                { tag: "unknown type", backend: "px.other", index: -1 },
                { tag: "none", backend: "", index: -1 }
            ]
        }

        function test_tabsAndChoiceStayEqual(data) {
            const popup = openPopup()
            chooseCloud(popup)
            const tabs = child(popup, "backendTabBar")
            popup.viewModel.userSelectedBackend = data.backend
            compare(tabs.currentIndex, data.index)
            compare(popup.viewModel.userSelectedBackend, data.backend)

            mouseClick(child(popup, "localTab"))
            compare(popup.viewModel.userSelectedBackend, "px.mssql")
            mouseClick(child(popup, "cloudTab"))
            compare(popup.viewModel.userSelectedBackend, "px.restapi")
        }

        function test_theTabOfTheActiveBackendShowsFirst() {
            Client.backendTypes = ["px.mssql"]
            Client.localSqlDbConf = { ip: "10.0.0.5", port: "1433" }
            const popup = openPopup()
            compare(child(popup, "backendTabBar").currentIndex, 1)
            compare(child(popup, "ipAddressField").text, "10.0.0.5")
            compare(child(popup, "portField").text, "1433")
            verify(child(popup, "activateButton").enabled)
        }

        function test_savedConnectionPane() {
            Client.backendTypes = ["px.mssql"]
            const popup = openPopup()
            popup.viewModel.userSelectedBackend = "px.restapi"
            const pane = child(popup, "savedConnectionPane")
            compare(pane.height, 0)
            verify(!pane.enabled)
            verify(child(popup, "signInPane").enabled)

            Client.cloudAuth.portalAuthorized = true
            tryVerify(() => pane.height > 30, 5000)
            const row = child(popup, "currentConnBox")
            tryCompare(pane, "height", row.implicitHeight + pane.topPadding + pane.bottomPadding, 5000)
            verify(pane.enabled)
            verify(!child(popup, "signInPane").enabled)
            verify(!child(popup, "openBrowserButton").enabled)
            verify(!child(popup, "oauthCode").enabled)
            compare(child(popup, "savedConnectionLabel").text, "Previously saved connection")
            verify(child(popup, "reactivateButton").visible)
            verify(child(popup, "disconnectButton").enabled)

            // Reactivated: described as current, no Reactivate.
            popup.viewModel.userActivatedBackend = "px.restapi"
            compare(child(popup, "savedConnectionLabel").text, "Current saved connection")
            verify(!child(popup, "reactivateButton").visible)

            mouseClick(child(popup, "disconnectButton"))
            verify(!Client.cloudAuth.portalAuthorized)
            tryCompare(pane, "height", 0, 5000)
            verify(child(popup, "signInPane").enabled)
        }

        function test_localActivationDisablesThePageNotTheTabs() {
            Client.localSqlDbConf = { ip: "10.0.0.5", port: "1433" }
            const popup = openPopup()
            mouseClick(child(popup, "localTab"))
            const activate = child(popup, "activateButton")
            verify(activate.enabled)
            mouseClick(activate)
            compare(Client.callsOf("reinitializeForSqlServer")[0].args, ["10.0.0.5", "1433"])
            verify(!child(popup, "localPage").enabled)
            verify(!child(popup, "ipAddressField").enabled)
            verify(!activate.enabled)

            mouseClick(child(popup, "cloudTab"))
            compare(child(popup, "backendTabBar").currentIndex, 0)
            typeInto(child(popup, "oauthCode"), "abc")
            verify(!activate.enabled)
            mouseClick(child(popup, "localTab"))
            compare(child(popup, "backendTabBar").currentIndex, 1)

            Client.database.dbAuthorizationMessage = "Login failed"
            Client.callsOf("reinitializeForSqlServer")[0].resolve(false)
            verify(child(popup, "localPage").enabled)
            verify(activate.enabled)
            const error = child(popup, "dbErrorText")
            verify(error.visible)
            compare(error.text, "Error occured. Login failed")
            verify(popup.opened)
            // The page has slid into place.
            const pages = child(popup, "swipeView").contentItem
            tryVerify(() => !pages.moving && pages.contentX === pages.width + pages.spacing, 5000)
            waitForRendering(popup.contentItem)
            grabImage(stage).save(artefactFolder + "/popup-local.png")
        }

        function toolTipOf(item) {
            for (const child of item.data) {
                if (child.objectName === "toolTip")
                    return child
            }
            return null
        }

        // A failed local activation whose message is cut off at the popup's
        // edge: resting the real pointer on it shows the whole message and
        // its cause in a tool tip, drawn above the popup.
        function test_aCutOffErrorShowsWholeUnderThePointer() {
            Client.localSqlDbConf = { ip: "10.0.0.5", port: "1433" }
            const popup = openPopup()
            mouseClick(child(popup, "localTab"))
            mouseClick(child(popup, "activateButton"))
            const message = "Authorize: Integration query could not be run on the register, the agent is not known there"
            const cause = "[unixODBC][FreeTDS][SQL Server]Could not find stored procedure 'AuthorizeAgent'. (2812)"
            Client.database.dbAuthorizationMessage = message
            Client.database.dbAuthorizationDetail = cause
            Client.callsOf("reinitializeForSqlServer")[0].resolve(false)
            const error = child(popup, "dbErrorText")
            const pages = child(popup, "swipeView").contentItem
            tryVerify(() => !pages.moving && pages.contentX === pages.width + pages.spacing, 5000)
            waitForRendering(popup.contentItem)
            verify(error.truncated, "the message fits after all")
            const toolTip = toolTipOf(error)
            verify(toolTip)
            verify(!toolTip.visible)

            verify(Pointer.hover(error, error.width / 2, error.height / 2), Pointer.error())
            tryCompare(toolTip, "visible", true, 5000)
            compare(toolTip.text, "Error occured. " + message + "\n" + cause)
            tryCompare(toolTip, "opened", true, 5000)
            // The tool tip's card is on the screen, whole, not under the popup.
            const card = toolTip.background
            const onStage = card.mapToItem(stage, 0, 0, card.width, card.height)
            verify(onStage.x >= 0 && onStage.y >= 0 && onStage.x + onStage.width <= stage.width
                   && onStage.y + onStage.height <= stage.height, "the tool tip runs out of the window")
            const saved = Pointer.pictureShowing(stage, "popup-error-tooltip", card, card.color, 40,
                                                 card.width * card.height / 2, 10000)
            verify(saved.length > 0, "no picture")
            const shown = Pointer.pixelsNear(card, card.color, 40)
            verify(shown > card.width * card.height / 2, shown + " of " + card.width * card.height + "; see " + saved)

            verify(Pointer.leave())
            tryCompare(toolTip, "visible", false, 5000)
        }

        // Activate asks the port field: only 0 to 65535, and not empty.
        function test_portField_data() {
            return [
                { tag: "usual port", port: "1433", enabled: true },
                { tag: "lowest", port: "0", enabled: true },
                { tag: "highest", port: "65535", enabled: true },
                { tag: "too high", port: "65536", enabled: false },
                { tag: "empty", port: "", enabled: false }
            ]
        }

        function test_portField(data) {
            Client.localSqlDbConf = { ip: "10.0.0.5", port: "" }
            const popup = openPopup()
            mouseClick(child(popup, "localTab"))
            const port = child(popup, "portField")
            compare(port.validator.bottom, 0)
            compare(port.validator.top, 65535)
            compare(child(popup, "ipAddressField").validator, null)
            typeInto(port, data.port)
            compare(popup.viewModel.dbPortText, port.text)
            compare(child(popup, "activateButton").enabled, data.enabled)
            if (data.enabled) {
                // Without an address there is nothing to activate either.
                typeInto(child(popup, "ipAddressField"), "")
                compare(popup.viewModel.dbIpAddressText, "")
                verify(!child(popup, "activateButton").enabled)
            }
        }

        function test_closesWhenAccepted() {
            Client.localSqlDbConf = { ip: "10.0.0.5", port: "1433" }
            const popup = openPopup()
            mouseClick(child(popup, "localTab"))
            mouseClick(child(popup, "activateButton"))
            Client.callsOf("reinitializeForSqlServer")[0].resolve(true)
            tryCompare(popup, "visible", false, 5000)
        }

        // Escape during a request lets it finish; its text is there when the
        // popup is opened again.
        function test_escapeDuringARequest() {
            const popup = openPopup()
            chooseCloud(popup)
            typeInto(child(popup, "oauthCode"), "c0de")
            mouseClick(child(popup, "activateButton"))
            keyClick(Qt.Key_Escape)
            tryCompare(popup, "visible", false, 5000)
            Client.cloudAuth.receivedResponse(null, 3, "The code has expired")
            Client.cloudAuth.tokenRequests[0].resolve(false)
            popup.open()
            tryCompare(popup, "opened", true, 5000)
            compare(child(popup, "portalErrorText").text, "The code has expired")
            compare(child(popup, "oauthCode").text, "c0de")
            waitForRendering(popup.contentItem)
            grabImage(stage).save(artefactFolder + "/popup-cloud.png")
        }
    }
}
