import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The popup and the panel over the real controller. The cases share one
// controller and run in the order of their names.
// qmllint disable unqualified
Item {
    id: stage
    width: 720
    height: 640

    // Made for the whole file and gone before the controller is.
    property Item road: null
    readonly property BackendConfigurationPopup popup: road ? road.popup : null
    readonly property ActiveConnectionPanel panel: road ? road.panel : null
    readonly property SignalSpy accepted: road ? road.accepted : null

    Component {
        id: roadComponent

        Item {
            anchors.fill: parent
            property alias popup: popup
            property alias panel: panel
            property alias accepted: accepted

            BackendConfigurationPopup {
                id: popup
                anchors.centerIn: parent
            }

            ActiveConnectionPanel {
                id: panel
                width: 640
                connectionConfigured: popup.viewModel.userActivatedBackendKnown
                connectionStatus: popup.viewModel.backendStatus
                connectionStatusText: popup.viewModel.backendStatusText
            }

            SignalSpy {
                id: accepted
                target: popup.viewModel
                signalName: "accepted"
            }
        }
    }

    TestCase {
        id: testCase
        name: "BackendRoad"
        when: windowShown

        function initTestCase() {
            compare(bed.error, "")
            stage.road = roadComponent.createObject(stage)
        }

        function cleanupTestCase() {
            stage.road.destroy()
            wait(0)
            bed.releaseClient()
        }

        function openPopup() {
            stage.popup.viewModel.resetCurrentConfig()
            stage.popup.open()
            tryCompare(stage.popup, "opened", true, 5000)
            waitForRendering(stage.popup.contentItem)
        }

        function closePopup() {
            stage.popup.close()
            tryCompare(stage.popup, "visible", false, 5000)
        }

        function child(name) {
            const found = findChild(stage.popup.contentItem, name) || findChild(stage.popup.footer, name)
            verify(found, name)
            return found
        }

        // Clicks go to a page once it has slid into place.
        function showTab(name, index) {
            mouseClick(child(name))
            const pages = child("swipeView").contentItem
            tryVerify(() => !pages.moving && pages.contentX === index * (pages.width + pages.spacing), 5000)
        }

        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            keyClick(Qt.Key_Delete)
            for (const character of text)
                keyClick(character)
        }

        // Nothing was stored: no "-1", no default port.
        function test_a_nothingStoredYet() {
            compare(stage.popup.viewModel.dbIpAddressText, "")
            compare(stage.popup.viewModel.dbPortText, "")
            verify(!stage.panel.connectionConfigured)
        }

        // The road behind Activate takes an empty address as it is; the
        // controller refuses it with its own message and keeps the local
        // backend reported.
        function test_b_localWithoutAddress() {
            stage.popup.viewModel.userSelectedBackend = "px.mssql"
            stage.popup.viewModel.dbIpAddressText = ""
            stage.popup.viewModel.dbPortText = "1433"
            stage.popup.viewModel._handleActivationTriggered()
            tryCompare(stage.popup.viewModel, "dbTestingConnection", 0, 30000)
            compare(stage.popup.viewModel.dbErrorText,
                    "Error occured. Invalid SQL connection settings detected. IP:  Port: 1433")
            compare(Array.from(Client.backendTypes), ["px.mssql"])
            verify(stage.panel.connectionConfigured)
            compare(stage.panel.connectionStatusText, "Local")
            verify(!stage.panel.connectionStatus)
            compare(stage.accepted.count, 0)
        }

        // A server that does not answer: the popup keeps the controller's
        // summary as its text, and its tool tip adds the driver's reason.
        function test_bb_localServerThatRefuses() {
            openPopup()
            showTab("localTab", 1)
            typeInto(child("ipAddressField"), "127.0.0.1")
            typeInto(child("portField"), "1")
            mouseClick(child("activateButton"))
            tryCompare(stage.popup.viewModel, "dbTestingConnection", 0, 30000)
            verify(stage.popup.opened)
            const error = child("dbErrorText")
            compare(error.text, "Error occured. Authorize: Integration query could not be prepared")
            const detail = Client.database.dbAuthorizationDetail
            verify(detail.includes("Unable to connect"), detail)
            compare(error.detail, detail)
            const toolTip = findChild(error, "toolTip")
            verify(!toolTip.visible)
            mouseMove(error, error.width / 2, error.height / 2)
            tryCompare(toolTip, "visible", true, 5000)
            compare(toolTip.text, error.text + "\n" + detail)
            waitForRendering(stage.popup.contentItem)
            grabImage(stage).save(bed.artefactFolder + "/popup-local-refused.png")
            mouseMove(stage, 1, 1)
            tryCompare(toolTip, "visible", false, 5000)
            // A new activation starts without the old reason.
            typeInto(child("portField"), "2")
            stage.popup.viewModel._handleActivationTriggered()
            compare(stage.popup.viewModel.dbErrorDetail, "")
            tryCompare(stage.popup.viewModel, "dbTestingConnection", 0, 30000)
            closePopup()
        }

        function test_c_localRegister() {
            openPopup()
            compare(child("backendTabBar").currentIndex, 1)
            showTab("localTab", 1)
            typeInto(child("ipAddressField"), "127.0.0.1")
            typeInto(child("portField"), String(bed.registerPort))
            mouseClick(child("activateButton"))
            tryCompare(stage.popup, "visible", false, 30000)
            compare(stage.accepted.count, 1)
            compare(stage.popup.viewModel.dbErrorText, "")
            compare(Client.database.dbVersion, 7)
            verify(Client.database.dbAuthorized)
            compare(stage.panel.connectionStatusText, "Local")
            verify(stage.panel.connectionStatus)
            compare(Client.readLocalSqlDbConf().port, String(bed.registerPort))
        }

        function test_d_refusedCode() {
            openPopup()
            showTab("cloudTab", 0)
            mouseClick(child("openBrowserButton"))
            tryCompare(bed, "openedPages", 1, 30000)
            bed.refuseNextCode("The code has expired")
            typeInto(child("oauthCode"), "c0ffee")
            mouseClick(child("activateButton"))
            tryCompare(stage.popup.viewModel, "portalLinkingErrorText", "The code has expired", 30000)
            tryVerify(() => child("activateButton").enabled, 30000)
            compare(bed.exchangedCodes(), ["c0ffee"])
            verify(stage.popup.opened)
            compare(child("oauthCode").text, "c0ffee")
            compare(Array.from(Client.backendTypes), ["px.mssql"])
            // Reported as the cloud until the popup is opened again.
            compare(stage.panel.connectionStatusText, "Cloud")
            verify(!stage.panel.connectionStatus)
            waitForRendering(stage.popup.contentItem)
            grabImage(stage).save(bed.artefactFolder + "/popup-cloud-refused.png")
            closePopup()
        }

        function test_e_grantedCodeSwitchesToTheCloud() {
            openPopup()
            compare(stage.panel.connectionStatusText, "Local")
            showTab("cloudTab", 0)
            bed.grantNextCode("cloud-access")
            typeInto(child("oauthCode"), "C0FFEE2")
            compare(stage.popup.viewModel.portalLinkingErrorText, "")
            mouseClick(child("activateButton"))
            tryCompare(stage.popup, "visible", false, 30000)
            compare(stage.accepted.count, 2)
            compare(child("oauthCode").text, "")
            compare(bed.exchangedCodes(), ["c0ffee", "C0FFEE2"])
            verify(Client.cloudAuth.portalAuthorized)
            compare(Array.from(Client.backendTypes), ["px.restapi"])
            compare(bed.storedActiveBackend(), "px.restapi")
            compare(stage.panel.connectionStatusText, "Cloud")
            verify(stage.panel.connectionStatus)
        }

        // Disconnect forgets the link and keeps the cloud backend.
        function test_f_disconnect() {
            openPopup()
            const pane = child("savedConnectionPane")
            tryVerify(() => pane.height > 30, 5000)
            compare(child("savedConnectionLabel").text, "Current saved connection")
            mouseClick(child("disconnectButton"))
            verify(!Client.cloudAuth.portalAuthorized)
            compare(Array.from(Client.backendTypes), ["px.restapi"])
            compare(stage.panel.connectionStatusText, "Cloud")
            verify(!stage.panel.connectionStatus)
            tryCompare(pane, "height", 0, 5000)
            closePopup()
        }
    }
}
