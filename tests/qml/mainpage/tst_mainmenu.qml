import QtQuick
import QtQuick.Controls
import QtTest
import OstrelToolbox.AutoUpdating
import TvQml
import packages 1.0

// The main page against stand-ins of the program's objects and the real
// AutoUpdater over a recording backend: the update banner, its countdown and
// the launch, the database row, the partner buttons, the analytics box, the
// connected terminals and the way to the configuration popup.
// qmllint disable unqualified
Item {
    id: stage
    width: 720
    height: 1000

    // The window as the page reaches it.
    property QtObject appWindow: QtObject {
        property bool visible: true
    }

    TestCase {
        id: testCase
        name: "MainMenu"
        when: windowShown

        readonly property var buttonTexts: [
            "Corum Clear", "Corum LOTS", "Fred Dispense", "Fred Dispense Plus", "Fred Office", "Fred NXT Office",
            "Minfos", "POS Works", "POS Works Standalone", "RxOne", "Z Software", "Compound Direct"
        ]
        readonly property var integrations: [
            CorumClearApi, CorumLotsApi, FredApi, FredNxtApi, FredOfficeApi, FredNxtOfficeApi,
            MinfosApi, PosWorksApi, PosWorksStandaloneApi, RxOneApi, ZApi, CompoundDirectApi
        ]

        Component {
            id: pageComponent
            Item {
                width: stage.width
                height: stage.height
                property alias page: page
                MainMenu { id: page }
            }
        }

        function init() {
            Client.reset()
            NetworkManager.connectionNames = []
            for (const integration of testCase.integrations) {
                integration.enabled = false
                integration.active = false
            }
            stage.appWindow.visible = true
            updateBackend.busyChanged(false)
            updateBackend.hasUpdateChanged(false)
            updateBackend.forget()
            updateBackend.noticeChanged("")
            AutoUpdater.startupUpdateFailed = false
        }

        function makePage() {
            const holder = createTemporaryObject(pageComponent, stage)
            verify(holder)
            return holder.page
        }

        function countdownOf(page) {
            const countdown = findChild(page, "applicationRestartTimer")
            verify(countdown)
            // Ticks are delivered by hand: the real timer never reaches its interval.
            countdown._tickTimer.interval = 24 * 3600 * 1000
            return countdown
        }

        function tick(countdown, count) {
            for (let i = 0; i < count; ++i) {
                if (countdown._tickTimer.running)
                    countdown._tickTimer.triggered()
            }
        }

        function test_theUpdateCountsDownFromFourMinutesAndLaunches() {
            const page = makePage()
            const banner = findChild(page, "updateBanner")
            verify(!banner.visible)
            const countdown = countdownOf(page)

            updateBackend.hasUpdateChanged(true)
            verify(banner.visible)
            compare(banner.text, "Update will begin in 4:00")
            tick(countdown, 1)
            compare(banner.text, "Update will begin in 3:59")
            tick(countdown, 49)
            compare(banner.text, "Update will begin in 3:10")
            tick(countdown, 189)
            compare(banner.text, "Update will begin in 0:01")
            tick(countdown, 1)
            compare(banner.text, "Update will begin in 0:00")
            compare(updateBackend.launchOptions.length, 0)
            tick(countdown, 1)
            tryVerify(() => updateBackend.launchOptions.length === 1, 5000)
            compare(updateBackend.launchOptions[0].startMinimized, false)
            // The task has ended: on this platform the program goes on.
            wait(50)
            compare(quitRequests.count, 0)
        }

        // An update the feed offers that the program keeps back is named,
        // with why, under the program's version; nothing shows while none is.
        function test_anUpdateKeptBackIsNamedWithWhy() {
            const page = makePage()
            const notice = findChild(page, "updateNotice")
            verify(notice)
            verify(!notice.visible)
            const text = "Update to 1.13.21 kept back until a newer one comes: it did not start here"
            updateBackend.noticeChanged(text)
            verify(notice.visible)
            compare(notice.text, text)
            verify(!findChild(page, "updateBanner").visible)
            updateBackend.noticeChanged("")
            verify(!notice.visible)
        }

        function test_pausedWhileNoUpdateIsOffered() {
            const page = makePage()
            const countdown = countdownOf(page)
            updateBackend.hasUpdateChanged(true)
            tick(countdown, 60)
            updateBackend.hasUpdateChanged(false)
            verify(!findChild(page, "updateBanner").visible)
            tick(countdown, 30)
            updateBackend.hasUpdateChanged(true)
            compare(findChild(page, "updateBanner").text, "Update will begin in 3:00")
        }

        function test_updateNow_data() {
            return [
                { tag: "window shown", visible: true, minimized: false },
                { tag: "window in the tray", visible: false, minimized: true }
            ]
        }

        function test_updateNow(data) {
            const page = makePage()
            const countdown = countdownOf(page)
            updateBackend.hasUpdateChanged(true)
            stage.appWindow.visible = data.visible
            const button = findChild(findChild(page, "updateBanner"), "actionButton")
            compare(button.text, "Update Now")
            waitForRendering(page)
            mouseClick(button)
            compare(updateBackend.launchOptions.length, 1)
            compare(updateBackend.launchOptions[0].startMinimized, data.minimized)
            compare(updateBackend.launchOptions[0].downloadBeforeLaunch, false)
            // The countdown goes on.
            tick(countdown, 1)
            compare(findChild(page, "updateBanner").text, "Update will begin in 3:59")
            wait(50)
            compare(quitRequests.count, 0)
        }

        // After an update at start-up that failed, the next look is the
        // periodic one: a look at once would fetch the same package again.
        function test_oneCheckWhenTheCreatedPageFindsNoneRunning_data() {
            return [
                { tag: "no check running", running: false, failed: false, checks: [true] },
                { tag: "check running", running: true, failed: false, checks: [] },
                { tag: "update at start-up failed", running: false, failed: true, checks: [] }
            ]
        }

        function test_oneCheckWhenTheCreatedPageFindsNoneRunning(data) {
            updateBackend.busyChanged(data.running)
            AutoUpdater.startupUpdateFailed = data.failed
            makePage()
            wait(50)
            compare(updateBackend.checks, data.checks)
        }

        function test_databaseRow_data() {
            return [
                { tag: "check under way", version: 0, authorized: false, message: "",
                  number: false, noDatabase: false, messageShown: false, busy: true },
                { tag: "no database", version: -1, authorized: false, message: "Login failed for user",
                  number: false, noDatabase: true, messageShown: true, busy: false },
                { tag: "authorised", version: 12, authorized: true, message: "",
                  number: true, noDatabase: false, messageShown: false, busy: false }
            ]
        }

        function test_databaseRow(data) {
            Client.database.dbVersion = data.version
            Client.database.dbAuthorized = data.authorized
            Client.database.dbAuthorizationMessage = data.message
            const page = makePage()
            const number = findChild(page, "databaseVersion")
            compare(number.visible, data.number)
            if (data.number)
                compare(number.text, String(data.version))
            compare(findChild(page, "noDatabase").visible, data.noDatabase)
            const message = findChild(page, "databaseMessage")
            // An empty error line is there but cannot be seen.
            compare(message.visible && message.opacity > 0, data.messageShown)
            if (data.messageShown)
                compare(message.text, data.message)
            const busy = findChild(page, "databaseBusy")
            compare(busy.running, data.busy)
            // Hidden whenever it stops, so that it keeps no animation running.
            compare(busy.visible, data.busy)
        }

        // A message longer than the page is cut off at the page's edge; the
        // tool tip holds the whole of it and the error behind it.
        function test_aLongDatabaseMessageIsCutOff() {
            const message = "Invalid SQL connection settings detected. IP: pharmacy-register-01.branch.example Port: 14333"
            Client.database.dbVersion = -1
            Client.database.dbAuthorized = false
            Client.database.dbAuthorizationMessage = message
            Client.database.dbAuthorizationDetail = "[unixODBC][Driver Manager]Can't open lib 'SQL Server' : file not found"
            const page = makePage()
            const row = findChild(page, "databaseRow")
            const shown = findChild(page, "databaseMessage")
            waitForRendering(shown)
            verify(shown.truncated)
            compare(shown.text, message)
            const column = findChild(page, "pageColumn")
            const right = shown.mapToItem(column, shown.width, 0).x
            // Full-width elements of the page end where its separators do.
            verify(right <= column.leftPadding + column.width + 0.5, right + " past " + (column.leftPadding + column.width))
            verify(row.width <= column.width + 0.5, row.width + " in " + column.width)
            const toolTip = findChild(shown, "toolTip")
            verify(!toolTip.visible)
            mouseMove(shown, shown.width / 2, shown.height / 2)
            tryCompare(toolTip, "visible", true, 5000)
            compare(toolTip.text, message + "\n" + Client.database.dbAuthorizationDetail)
            mouseMove(stage, stage.width - 1, stage.height - 1)
            tryCompare(toolTip, "visible", false, 5000)
        }

        function test_applicationVersion() {
            compare(findChild(makePage(), "applicationVersion").text, "v1.13.20")
        }

        function test_partnerButtons() {
            const page = makePage()
            const flow = findChild(page, "partnerButtons")
            const texts = []
            for (let i = 0; i < flow.children.length; ++i)
                texts.push(flow.children[i].text)
            compare(texts, testCase.buttonTexts)

            for (let i = 0; i < testCase.integrations.length; ++i) {
                const integration = testCase.integrations[i]
                const button = flow.children[i]
                const icon = findChild(button, "statusIcon")
                integration.active = true
                compare(button.state, "disabled", testCase.buttonTexts[i])
                verify(!icon.visible)
                verify(Qt.colorEqual(button.currentColor, "#7B7E7E"))
                integration.enabled = true
                compare(button.state, "active", testCase.buttonTexts[i])
                integration.active = false
                compare(button.state, "inactive", testCase.buttonTexts[i])
            }
        }

        // A partner's dialog is made the first time its button is clicked,
        // centred on the page as a dialog declared in it; the next click
        // opens the same dialog again.
        function test_aButtonOpensItsDialog_data() {
            const dialogs = ["corumClear", "corumLots", "fred", "fredNxt", "fredOffice", "fredNxtOffice", "minfos",
                             "posWorks", "posWorksStandalone", "rxOne", "zSoftware", "compoundDirect"]
            return dialogs.map((dialog, i) => ({tag: testCase.buttonTexts[i], button: i, dialog: dialog}))
        }

        function test_aButtonOpensItsDialog(data) {
            testCase.integrations[data.button].enabled = true
            const page = makePage()
            verify(!findChild(page, data.dialog))
            waitForRendering(page)
            const button = findChild(page, "partnerButtons").children[data.button]
            mouseClick(button)
            tryVerify(() => findChild(page, data.dialog) !== null, 5000)
            const dialog = findChild(page, data.dialog)
            tryCompare(dialog, "opened", true, 5000)
            const frame = dialog.background
            const centre = frame.mapToItem(page, frame.width / 2, frame.height / 2)
            fuzzyCompare(centre.x, page.width / 2, 2)
            fuzzyCompare(centre.y, page.height / 2, 2)

            dialog.close()
            tryCompare(dialog, "visible", false, 5000)
            mouseClick(button)
            tryCompare(dialog, "opened", true, 5000)
            compare(findChild(page, data.dialog), dialog)
            dialog.close()
            tryCompare(dialog, "visible", false, 5000)
        }

        function test_analyticsBox() {
            const page = makePage()
            const box = findChild(page, "uploadBox")
            const label = findChild(page, "uploadLabel")
            verify(!box.visible)

            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.ExtractionProcessing, "corumlots", "script")
            verify(box.visible)
            compare(label.text, "Analytics Data upload:- corumlots - script:Extraction Processing")
            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.ExtractionComplete, "corumlots", "script")
            compare(label.text, "Analytics Data upload:- corumlots - script:Extraction Processing")
            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.UploadProcessing, "corumlots", "script")
            compare(label.text, "Analytics Data upload:- corumlots - script:Upload Processing")
            verify(findChild(page, "dataAnalyticsProgressBar").indeterminate)

            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.UploadError, "corumlots", "script")
            compare(label.text, "Analytics Data upload:- corumlots - script:Upload Error")
            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.ExtractionComplete, "fred", "patient")
            compare(label.text, "Analytics Data upload:- fred - patient:Upload Error")
            verify(box.visible)

            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.UploadComplete, "fred", "patient")
            verify(!box.visible)
            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.ExtractionProcessing, "fred", "pos")
            verify(box.visible)
            compare(label.text, "Analytics Data upload:- fred - pos:Extraction Processing")
        }

        function test_connectedTerminals() {
            const page = makePage()
            const list = findChild(page, "connectionNamesListView")
            const heading = findChild(page, "terminalsHeading")
            const separator = findChild(page, "terminalsSeparator")
            verify(!list.visible)
            verify(!heading.visible)
            verify(!separator.visible)

            NetworkManager.connectionNames = ["Front Counter@192.168.1.20:50123"]
            verify(list.visible)
            verify(heading.visible)
            verify(separator.visible)
            compare(list.height, 150)
            waitForRendering(list)
            const bar = findChild(page, "terminalScrollBar")
            compare(bar.size, 1)
            verify(list.contentHeight <= list.height)

            const many = []
            for (let i = 0; i < 20; ++i)
                many.push("Terminal " + i + "@192.168.1." + (20 + i) + ":50123")
            NetworkManager.connectionNames = many
            compare(list.count, 20)
            compare(list.height, 150)
            tryVerify(() => bar.size < 1, 5000)
        }

        // The panel follows the popup's view model; asking to configure
        // resets the choice to the active backend and opens the popup.
        function test_panelAndPopup() {
            Client.backendTypes = ["px.mssql"]
            Client.database.dbAuthorized = true
            const page = makePage()
            const panel = findChild(page, "activeConnectionPanel")
            const popup = findChild(page, "backendConfigurationPopup")
            verify(panel.connectionConfigured)
            compare(panel.connectionStatusText, "Local")
            verify(panel.connectionStatus)

            popup.viewModel.userActivatedBackend = "px.restapi"
            popup.viewModel.userSelectedBackend = "px.restapi"
            compare(panel.connectionStatusText, "Cloud")
            panel.configureTriggered()
            compare(popup.viewModel.userActivatedBackend, "px.mssql")
            compare(popup.viewModel.userSelectedBackend, "px.mssql")
            tryCompare(popup, "opened", true, 5000)
            popup.close()
            tryCompare(popup, "visible", false, 5000)
        }

        function test_screenshot() {
            Client.backendTypes = ["px.mssql"]
            Client.database.dbVersion = 12
            Client.database.dbAuthorized = true
            CorumLotsApi.enabled = true
            CorumLotsApi.active = true
            FredApi.enabled = true
            NetworkManager.connectionNames = ["Front Counter@192.168.1.20:50123"]
            const page = makePage()
            updateBackend.hasUpdateChanged(true)
            IntegrationHandler.fileTransferStatusUpdate(IntegrationHandlerType.UploadProcessing, "corumlots", "script")
            waitForRendering(page)
            wait(1200)
            const image = grabImage(stage)
            image.save(artefactFolder + "/page.png")
            // The banner's blue shows near the top.
            verify(!Qt.colorEqual(image.pixel(360, 40), image.pixel(5, 5)))
        }
    }
}
