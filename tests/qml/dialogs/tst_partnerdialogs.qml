import QtQuick
import QtQuick.Controls
import QtTest

// One table over the twelve partner dialogs, each bound to a stand-in of its
// integration (see tst_partnerdialogs.cpp). Catches rows missing, out of
// order or of the wrong size; a switch that writes back what it was shown
// or writes twice; Apply calling the wrong invokable or with texts changed
// in the wrong way; a close that keeps unapplied edits; secrets shown in
// clear; an error that runs out of the grid.
Item {
    id: stage
    width: 1000
    height: 700

    TestCase {
        id: testCase
        name: "PartnerDialogs"
        when: windowShown

        // Row kinds: a switch row, a text row (field, its property, whether
        // it is a secret), a status row, the Fred Dispense folder row, the
        // error row (whether it wraps).
        function switchRow(label, width, key) { return { kind: "switch", label: label, width: width, key: key } }
        function textRow(label, width, field, fieldWidth, property, secret) {
            return { kind: "text", label: label, width: width, field: field, fieldWidth: fieldWidth,
                     property: property, secret: secret }
        }
        function loginRows() {
            return [textRow("Server Name:", 140, "serverNameTextField", 200, "serverName", false),
                    textRow("Database Name:", 140, "databaseNameTextField", 200, "databaseName", false),
                    textRow("Username:", 140, "usernameTextField", 200, "username", false),
                    textRow("Password:", 140, "passwordTextField", 200, "password", true)]
        }
        function threeSwitches(enabledWidth) {
            return [switchRow("Enabled:", enabledWidth, "enabled"),
                    switchRow("Prescriptions Enabled:", 140, "prescriptionsEnabled"),
                    switchRow("Invoices Enabled:", 140, "invoicesEnabled")]
        }
        function loginStart(t) {
            return "start" + JSON.stringify([t.serverNameTextField, t.databaseNameTextField, t.usernameTextField,
                                             t.passwordTextField])
        }
        readonly property var errorRow: ({ kind: "error", wraps: true })
        readonly property var oneLineErrorRow: ({ kind: "error", wraps: false })

        // What each dialog is; `typed` is what the user types into its
        // fields (blanks kept), `apply` the one call Apply must make,
        // `reason` the integration's property that says why it failed.
        function dialogs() {
            return [
                { tag: "Corum Clear", document: "CorumClear", reason: "error", api: CorumClearApi, heading: "Corum Clear Settings",
                  size: [440, 350], scroll: true, rows: [switchRow("Enabled:", 140, "enabled")].concat(loginRows(), [errorRow]),
                  apply: loginStart },
                { tag: "Corum LOTS", document: "CorumLots", reason: "error", api: CorumLotsApi, heading: "Corum LOTS Settings",
                  size: [440, 350], scroll: true, rows: threeSwitches(140).concat(loginRows(), [errorRow]),
                  apply: loginStart },
                { tag: "Fred Dispense", document: "Fred", reason: "error", api: FredApi, heading: "Fred Dispense Settings",
                  size: [440, 280], scroll: false,
                  rows: [switchRow("Enabled:", 110, "enabled"),
                         { kind: "folder", label: "Application Directory:", width: 110 },
                         { kind: "status", label: "FoxPro Driver:", width: 110, icon: "driverStatusIcon" }],
                  apply: () => "start[]" },
                { tag: "Fred Office", document: "FredOffice", reason: "error", api: FredOfficeApi, heading: "Fred Office Settings",
                  size: [440, 350], scroll: true,
                  rows: [switchRow("Enabled:", 140, "enabled"),
                         { kind: "status", label: "FRED:", width: 140, icon: "fredStatusIcon" }].concat(loginRows(), [errorRow]),
                  apply: loginStart },
                { tag: "POS Works", document: "PosWorks", reason: "connectionError", api: PosWorksApi, heading: "POS Works Settings",
                  size: [440, 350], scroll: true,
                  rows: threeSwitches(140).concat([textRow("Server Name:", 140, "posWorksServerName", 200, "serverName", false)]),
                  apply: t => "connectDb" + JSON.stringify([t.posWorksServerName.trim()]) },
                { tag: "RxOne", document: "RxOne", reason: "error", api: RxOneApi, heading: "RxOne Settings",
                  size: [440, 350], scroll: true, rows: threeSwitches(140).concat(loginRows(), [errorRow]),
                  apply: loginStart },
                { tag: "Compound Direct", document: "CompoundDirect", reason: "error", api: CompoundDirectApi,
                  heading: "Compound Direct Settings", size: [440, 350], scroll: true,
                  rows: [switchRow("Enabled:", 110, "enabled"),
                         textRow("API Key:", 140, "keyTextField", 200, "apiKey", true),
                         textRow("API Secret:", 140, "secretTextField", 200, "apiSecret", true),
                         textRow("API Pharmacy Domain:", 140, "domainTextField", 200, "domainName", false),
                         errorRow],
                  apply: t => "start" + JSON.stringify([t.keyTextField, t.secretTextField, t.domainTextField]) },
                { tag: "Fred NXT", document: "FredNxt", api: FredNxtApi, heading: "Fred Dispense Plus Settings",
                  size: [600, 280], scroll: false, cancel: true, keepsEdits: true,
                  rows: [switchRow("Enabled:", 110, "enabled"),
                         textRow("Fred Access Key(Brantic):", 150, "fredNxtBranticAccessKeyTextField", 400,
                                 "fredNxtBranticAccessKey", true)],
                  apply: t => "setFredNxtApiBranticAccessKey" + JSON.stringify([t.fredNxtBranticAccessKeyTextField]) },
                { tag: "Fred NXT Office", document: "FredNxtOffice", reason: "error", api: FredNxtOfficeApi,
                  heading: "Fred NXT Office Settings", size: [440, 350], scroll: true,
                  rows: [switchRow("Enabled:", 110, "enabled"),
                         textRow("Fred NXT Office API Key:", 140, "fredNxtOfficeApiKeyTextField", 200, "apiKey", true),
                         oneLineErrorRow],
                  apply: t => "start" + JSON.stringify([t.fredNxtOfficeApiKeyTextField]) },
                { tag: "Minfos", document: "Minfos", reason: "error", api: MinfosApi, heading: "Minfos Settings",
                  size: [440, 350], scroll: true,
                  rows: threeSwitches(110).concat([textRow("Minfos URL:", 140, "urlTextField", 200, "urlString", false),
                                                   errorRow]),
                  stored: { urlString: "http://minfos.pharmacy.lan:4434" }, shows: { urlTextField: "minfos.pharmacy.lan" },
                  typed: { urlTextField: "http://10.0.0.7:8080/" },
                  apply: () => "start" + JSON.stringify(["http://10.0.0.7:4434"]) },
                { tag: "POS Works Standalone", document: "PosWorksStandalone", reason: "error", api: PosWorksStandaloneApi,
                  heading: "POS Works Standalone Settings", size: [440, 350], scroll: true,
                  rows: [switchRow("Enabled:", 140, "enabled"), switchRow("Invoices Enabled:", 140, "invoicesEnabled"),
                         textRow("Filepath:", 140, "posWorksFilepath", 200, "directoryPath", false)],
                  apply: t => "setDirectoryPath" + JSON.stringify([t.posWorksFilepath.trim()]) },
                { tag: "Z Software", document: "ZSoftware", reason: "error", api: ZApi, heading: "Z Software Settings",
                  size: [440, 350], scroll: true,
                  rows: threeSwitches(110).concat([textRow("Z Office Access Key:", 140, "accessKeyTextField", 200, "accessKey", true),
                                                   textRow("Z Api URL:", 140, "urlTextField", 200, "urlString", false),
                                                   errorRow]),
                  stored: { urlString: "http://z.pharmacy.lan:8800" }, shows: { urlTextField: "z.pharmacy.lan" },
                  typed: { urlTextField: "zoffice:1234" },
                  apply: t => "start" + JSON.stringify([t.accessKeyTextField, "http://zoffice:8800"]) }
            ]
        }

        function textRows(data) { return data.rows.filter(row => row.kind === "text") }
        function switchRows(data) { return data.rows.filter(row => row.kind === "switch") }

        // What a field shows for its stored value.
        function shown(data, row) {
            return (data.shows && data.shows[row.field] !== undefined) ? data.shows[row.field] : "stored " + row.property
        }

        // The integration as it was stored before the page was made.
        function store(data) {
            const api = data.api
            for (const row of textRows(data))
                api.put(row.property, data.stored && data.stored[row.property] !== undefined
                        ? data.stored[row.property] : "stored " + row.property)
            api.put("enabled", true)
            api.put("prescriptionsEnabled", false)
            api.put("invoicesEnabled", true)
            api.put("active", false)
            api.put("error", "")
            api.put("connectionError", "")
            api.forget()
        }

        function create(data) {
            store(data)
            const component = Qt.createComponent("qrc:/Dialogs/" + data.document + ".qml")
            verify(component.status === Component.Ready, component.errorString())
            const dialog = createTemporaryObject(component, stage, { x: 20, y: 20 })
            verify(dialog)
            return dialog
        }

        function open(dialog) {
            dialog.open()
            tryCompare(dialog, "opened", true)
        }

        function close(dialog) {
            dialog.close()
            tryCompare(dialog, "visible", false)
        }

        function child(dialog, name) {
            const found = findChild(dialog.contentItem, name)
            verify(found, name)
            return found
        }

        // Replaces a field's text edit by edit, as typing does: the field's
        // binding to the integration stays.
        function type(field, text) {
            field.remove(0, field.length)
            for (const character of text)
                field.insert(field.length, character)
        }

        function typeAll(dialog, data) {
            const typed = {}
            for (const row of textRows(data)) {
                typed[row.field] = (data.typed && data.typed[row.field] !== undefined)
                        ? data.typed[row.field] : "  typed " + row.property + " "
                type(child(dialog, row.field), typed[row.field])
            }
            return typed
        }

        function init() {
            for (const data of dialogs())
                data.api.forget()
        }

        function test_rowsInOrder_data() { return dialogs() }

        function test_rowsInOrder(data) {
            const dialog = create(data)
            open(dialog)
            compare(dialog.title, "")
            compare(dialog.modal, true)
            compare(child(dialog, "heading").text, data.heading)
            compare(child(dialog, "heading").font.pointSize, 16)
            compare(dialog.contentItem.implicitWidth, data.size[0])
            compare(child(dialog, "scrollArea").visible, data.scroll)
            if (data.scroll) {
                // At least its size, and as high as its rows: none needs
                // scrolling to be seen.
                verify(dialog.contentItem.implicitHeight >= data.size[1], dialog.contentItem.implicitHeight)
                const scrollArea = child(dialog, "scrollArea")
                verify(scrollArea.contentHeight <= scrollArea.height + 0.5,
                       scrollArea.contentHeight + " in " + scrollArea.height)
            } else {
                compare(dialog.contentItem.implicitHeight, data.size[1])
            }
            verify(dialog.standardButton(Dialog.Apply))
            verify(dialog.standardButton(data.cancel ? Dialog.Cancel : Dialog.Close))
            verify(!dialog.standardButton(data.cancel ? Dialog.Close : Dialog.Cancel))

            const cells = child(dialog, "gridLayout").children
            let index = 0
            for (const row of data.rows) {
                const label = cells[index++]
                if (row.kind === "error") {
                    compare(label.objectName, "errorRow")
                    compare(label.color, Qt.color("red"))
                    compare(label.font.pointSize, 11)
                    compare(label.wrapMode === Text.WordWrap, row.wraps)
                    continue
                }
                compare(label.text, row.label)
                compare(label.font.pointSize, 13)
                compare(label.width, row.width, row.label)
                const field = cells[index++]
                if (row.kind === "switch") {
                    compare(field.key, row.key)
                    verify(field.checkable)
                } else if (row.kind === "text") {
                    compare(field.objectName, row.field)
                    compare(field.width, row.fieldWidth, row.field)
                    verify(field.selectByMouse)
                    compare(field.text, shown(data, row), row.field)
                    compare(field.echoMode, row.secret ? TextInput.Password : TextInput.Normal, row.field)
                    // A secret shows as mask characters only.
                    if (row.secret)
                        verify(!field.displayText.includes(field.text.charAt(0)), field.displayText)
                } else if (row.kind === "status") {
                    compare(field.objectName, row.icon)
                } else {
                    verify(findChild(field, "pathTextField"))
                    verify(findChild(field, "browseButton"))
                }
            }
            compare(index, cells.length, "no further cells")
        }

        function test_aToggleWritesOnceAndOpeningNothing_data() { return dialogs() }

        function test_aToggleWritesOnceAndOpeningNothing(data) {
            const dialog = create(data)
            open(dialog)
            compare(data.api.writes, [])
            compare(data.api.calls, [])
            for (const row of switchRows(data)) {
                const control = findChild(child(dialog, "gridLayout"), row.key + "Switch")
                        ?? child(dialog, row.key === "enabled" ? "enabledSwitch" : row.key + "Switch")
                const before = data.api[row.key]
                compare(control.checked, before, row.key)
                data.api.forget()
                mouseClick(control)
                compare(data.api.writes, [row.key + "=" + !before])
                compare(data.api[row.key], !before)
                compare(control.checked, !before)
                // A change that comes from the integration is followed, not written back.
                data.api.forget()
                data.api.put(row.key, before)
                compare(control.checked, before)
                compare(data.api.writes, [])
            }
            compare(data.api.calls, [])
        }

        function test_applyCallsOnceWithTheTexts_data() { return dialogs() }

        function test_applyCallsOnceWithTheTexts(data) {
            const dialog = create(data)
            open(dialog)
            const typed = typeAll(dialog, data)
            mouseClick(dialog.standardButton(Dialog.Apply))
            compare(data.api.calls, [data.apply(typed)])
            // Apply neither closes the dialog nor touches the fields.
            verify(dialog.opened)
            for (const row of textRows(data))
                compare(child(dialog, row.field).text, typed[row.field])
        }

        function test_closingShowsTheStoredValues_data() { return dialogs() }

        function test_closingShowsTheStoredValues(data) {
            const dialog = create(data)
            open(dialog)
            const typed = typeAll(dialog, data)
            mouseClick(dialog.standardButton(data.cancel ? Dialog.Cancel : Dialog.Close))
            tryCompare(dialog, "visible", false)
            open(dialog)
            for (const row of textRows(data))
                compare(child(dialog, row.field).text, data.keepsEdits ? typed[row.field] : shown(data, row), row.field)
            compare(data.api.calls, [])
        }

        function test_everyWayOfClosing_data() {
            return [ { tag: "Close button" }, { tag: "Escape" }, { tag: "press outside" } ]
        }

        function test_everyWayOfClosing(data) {
            const corumClear = dialogs()[0]
            const dialog = create(corumClear)
            open(dialog)
            typeAll(dialog, corumClear)
            if (data.tag === "Close button")
                mouseClick(dialog.standardButton(Dialog.Close))
            else if (data.tag === "Escape")
                keyClick(Qt.Key_Escape)
            else
                mouseClick(stage, stage.width - 5, stage.height - 5)
            tryCompare(dialog, "visible", false)
            for (const row of textRows(corumClear))
                compare(child(dialog, row.field).text, "stored " + row.property)
        }
    
        function dialog(tag) { return dialogs().find(data => data.tag === tag) }

        function test_fredStoresThePathAtEachKeystroke() {
            const fred = dialog("Fred Dispense")
            FredApi.put("path", "D:\\Old")
            const dialogItem = create(fred)
            open(dialogItem)
            const field = child(dialogItem, "pathTextField")
            compare(field.text, "D:\\Old")
            type(field, "C:\\Fred")
            compare(FredApi.writes, ['path=""', 'path="C"', 'path="C:"', 'path="C:\\\\"', 'path="C:\\\\F"',
                                     'path="C:\\\\Fr"', 'path="C:\\\\Fre"', 'path="C:\\\\Fred"'])
            // The icon follows what the integration finds at the path.
            const icon = child(dialogItem, "pathStatusIcon")
            verify(!icon.status)
            FredApi.put("pathValid", true)
            verify(icon.status)
            // A path handed back in another form shows without being written again.
            FredApi.forget()
            FredApi.put("path", "C:\\FredHealth\\Fred")
            compare(field.text, "C:\\FredHealth\\Fred")
            compare(FredApi.writes, [])
        }

        function test_fredBrowseWritesTheChosenFolder() {
            const fred = dialog("Fred Dispense")
            const dialogItem = create(fred)
            open(dialogItem)
            const folderDialog = dialogItem.rows.find(item => item.objectName === "fileDialog")
            verify(folderDialog)
            compare(folderDialog.title, "Choose your FRED Application Directory")
            verify(String(folderDialog.currentFolder).startsWith("file:///"))
            mouseClick(child(dialogItem, "browseButton"))
            tryCompare(folderDialog, "visible", true)
            // Browsing alone stores nothing.
            compare(FredApi.writes, [])
            folderDialog.selectedFolder = "file:///srv/FredHealth/Fred"
            folderDialog.accept()
            tryCompare(folderDialog, "visible", false)
            compare(FredApi.writes, ['path="file:///srv/FredHealth/Fred"'])
        }

        function test_fredProbesTheDriverOnceWhenMade_data() {
            return [ { tag: "driver found", found: true }, { tag: "no driver", found: false } ]
        }

        function test_fredProbesTheDriverOnceWhenMade(data) {
            FredApi.put("driverInstalled", data.found)
            const dialogItem = create(dialog("Fred Dispense"))
            compare(FredApi.probes, 1, "probed when made")
            FredApi.forget()
            const icon = child(dialogItem, "driverStatusIcon")
            compare(icon.status, data.found)
            FredApi.put("driverInstalled", !data.found)
            open(dialogItem)
            close(dialogItem)
            open(dialogItem)
            compare(FredApi.probes, 0, "opening does not probe again")
            compare(icon.status, data.found)
        }

        function test_fredOfficeShowsFredDispensesState() {
            const dialogItem = create(dialog("Fred Office"))
            open(dialogItem)
            const fredIcon = child(dialogItem, "fredStatusIcon")
            const ownIcon = child(dialogItem, "statusIcon")
            FredApi.put("active", true)
            verify(fredIcon.status)
            verify(!ownIcon.status)
            FredOfficeApi.put("active", true)
            FredApi.put("active", false)
            verify(!fredIcon.status)
            verify(ownIcon.status)
        }

        function test_fredNxtIgnoresAnEmptyKey() {
            const fredNxt = dialog("Fred NXT")
            const dialogItem = create(fredNxt)
            open(dialogItem)
            const field = child(dialogItem, "fredNxtBranticAccessKeyTextField")
            type(field, "")
            mouseClick(dialogItem.standardButton(Dialog.Apply))
            compare(FredNxtApi.calls, [])
            mouseClick(dialogItem.standardButton(Dialog.Cancel))
            tryCompare(dialogItem, "visible", false)
            open(dialogItem)
            compare(field.text, "")
            // The field follows the stored key when it changes.
            FredNxtApi.put("fredNxtBranticAccessKey", "new key")
            compare(field.text, "new key")
        }

        // The host is taken from the stored address and from what was typed,
        // whatever scheme or port either carries.
        function test_hostFields_data() {
            const rows = []
            for (const partner of [ { tag: "Minfos", port: "4434", start: t => ["http://" + t + ":4434"] },
                                    { tag: "Z Software", port: "8800", start: t => ["", "http://" + t + ":8800"] } ]) {
                const cases = [
                    { name: "nothing stored", stored: "", shows: "", typed: "h", host: "h" },
                    { name: "host and port typed", stored: "", shows: "", typed: "h:1234", host: "h" },
                    { name: "scheme typed", stored: "", shows: "", typed: "http://h", host: "h" },
                    { name: "blanks typed", stored: "", shows: "", typed: " h ", host: "h" },
                    { name: "address with a path", stored: "http://10.1.1.2:" + partner.port + "/api", shows: "10.1.1.2",
                      typed: "10.1.1.2", host: "10.1.1.2" },
                    { name: "IPv6 address", stored: "http://[fe80::1]:" + partner.port, shows: "[fe80::1]",
                      typed: "[fe80::1]:99", host: "[fe80::1]" }
                ]
                for (const c of cases)
                    rows.push({ tag: partner.tag + ": " + c.name, partner: partner.tag, stored: c.stored, shows: c.shows,
                                typed: c.typed, expected: partner.start(c.host) })
            }
            return rows
        }

        function test_hostFields(data) {
            const partner = dialog(data.partner)
            partner.stored = { urlString: data.stored }
            const dialogItem = create(partner)
            open(dialogItem)
            const field = child(dialogItem, "urlTextField")
            compare(field.text, data.shows)
            if (data.partner === "Z Software")
                type(child(dialogItem, "accessKeyTextField"), "")
            type(field, data.typed)
            mouseClick(dialogItem.standardButton(Dialog.Apply))
            compare(partner.api.calls, ["start" + JSON.stringify(data.expected)])
            close(dialogItem)
            compare(field.text, data.shows)
        }

        // What the polls wait for or gave up of Minfos's and Z Software's
        // records shows in the error row, after an error, and in the status
        // icon's tool tip, also while the partner is active.
        function test_missingRecordsShowWithThePartner_data() {
            return [ { tag: "Minfos" }, { tag: "Z Software" } ]
        }

        function test_missingRecordsShowWithThePartner(data) {
            const partner = dialog(data.tag)
            const dialogItem = create(partner)
            open(dialogItem)
            const given = "Given up, never returned by the partner: z-501 (order never returned)"
            partner.api.put("active", true)
            partner.api.put("missingRecords", given)
            const errorRow = child(dialogItem, "errorRow")
            const statusIcon = child(dialogItem, "statusIcon")
            tryCompare(errorRow, "text", given, 5000)
            compare(statusIcon.notice, given)
            partner.api.put("error", "Minfos did not answer")
            tryCompare(errorRow, "text", "Minfos did not answer\n" + given, 5000)
            partner.api.put("missingRecords", "")
            tryCompare(errorRow, "text", "Minfos did not answer", 5000)
            compare(statusIcon.notice, "")
            partner.api.put("error", "")
            partner.api.put("active", false)
        }

        function test_aLongErrorWrapsButFredNxtOffices_data() {
            return [ { tag: "Corum LOTS", wraps: true }, { tag: "RxOne", wraps: true },
                     { tag: "Compound Direct", wraps: true }, { tag: "Minfos", wraps: true },
                     { tag: "Z Software", wraps: true }, { tag: "Fred NXT Office", wraps: false } ]
        }

        function test_aLongErrorWrapsButFredNxtOffices(data) {
            const partner = dialog(data.tag)
            const dialogItem = create(partner)
            open(dialogItem)
            const message = "Database failed to open, error: " + "[unixODBC][Driver Manager]Login failed for user 'lots'. ".repeat(4)
            partner.api.put("error", message)
            const errorRow = child(dialogItem, "errorRow")
            const grid = child(dialogItem, "gridLayout")
            compare(errorRow.text, message)
            if (data.wraps) {
                tryVerify(() => errorRow.lineCount > 1, 5000, "lines: " + errorRow.lineCount + ", width: " + errorRow.width)
                verify(errorRow.width <= grid.width, errorRow.width + " in " + grid.width)
            } else {
                compare(errorRow.lineCount, 1)
            }
            const scrollBar = child(dialogItem, "scrollBar")
            compare(scrollBar.policy, ScrollBar.AlwaysOn)
            verify(scrollBar.visible)
            compare(scrollBar.width, 10)
        }

        function test_anErrorBeyondTheRoomIsBroughtIntoView_data() {
            return [ { tag: "Corum Clear" }, { tag: "Corum LOTS" }, { tag: "Fred Office" }, { tag: "RxOne" },
                     { tag: "Compound Direct" }, { tag: "Minfos" }, { tag: "Z Software" } ]
        }

        // An error of more lines than the window has room for: the rows
        // above it scroll away as far as needed, and it shows whole.
        function test_anErrorBeyondTheRoomIsBroughtIntoView(data) {
            const partner = dialog(data.tag)
            const dialogItem = create(partner)
            open(dialogItem)
            const scrollArea = child(dialogItem, "scrollArea")
            compare(scrollArea.contentY, 0)
            const errorRow = child(dialogItem, "errorRow")
            partner.api.put("error", "Database failed to open, error: "
                            + "[unixODBC][Driver Manager]Login failed for user 'lots'. ".repeat(25))
            if (errorRow.wrapMode === Text.WordWrap)
                tryVerify(() => errorRow.lineCount > 8 && scrollArea.contentHeight > scrollArea.height, 5000,
                          "the rows fit after all")
            tryVerify(() => {
                const top = errorRow.mapToItem(scrollArea, 0, 0).y
                return top >= -0.5 && top + errorRow.height <= scrollArea.height + 0.5
            }, 5000, "the error row out of view")
            if (errorRow.wrapMode === Text.WordWrap)
                verify(scrollArea.contentY > 0, "scrolled")
            // Cleared, it takes the place of one line again.
            partner.api.put("error", "")
            tryVerify(() => scrollArea.contentHeight <= scrollArea.height + 0.5, 5000)
            tryCompare(scrollArea, "contentY", 0, 5000)
        }

        // The title's status icon gives the integration's own reason for a
        // failure, and follows it; Fred Dispense Plus, whose state follows
        // its switch alone, has none.
        function test_theIconGivesTheIntegrationsReason_data() { return dialogs() }

        function test_theIconGivesTheIntegrationsReason(data) {
            const dialogItem = create(data)
            open(dialogItem)
            const icon = child(dialogItem, "statusIcon")
            compare(icon.detail, "")
            // A text under the other name is not the dialog's reason.
            for (const other of ["error", "connectionError"]) {
                if (other !== data.reason)
                    data.api.put(other, "a text under another name")
            }
            compare(icon.detail, "")
            if (!data.reason)
                return
            data.api.put(data.reason, "Database failed to open, error: [unixODBC] Login timeout expired")
            compare(icon.detail, "Database failed to open, error: [unixODBC] Login timeout expired")
            data.api.put(data.reason, "")
            compare(icon.detail, "")
            compare(data.api.writes, [])
            compare(data.api.calls, [])
        }

        // Each dialog as the user sees it, with an error where it has a row
        // for one; kept as screenshots/<document>.png beside the test.
        function test_screenshots_data() { return dialogs() }

        function test_screenshots(data) {
            const dialogItem = create(data)
            data.api.put("active", data.tag !== "Corum LOTS")
            if (data.rows.some(row => row.kind === "error"))
                data.api.put("error", data.tag === "Z Software" ? "Invalid Url: ConnectionRefusedError"
                                                                  : data.tag === "Corum LOTS"
                                                                    ? "Database failed to open, error: [unixODBC][Driver Manager]Login failed for user 'lots' (28000)"
                                                                    : "")
            open(dialogItem)
            // Let the status icon's fade end.
            wait(500)
            const frame = dialogItem.contentItem.parent
            const image = grabImage(frame)
            compare(image.width, Math.round(frame.width))
            compare(image.height, Math.round(frame.height))
            image.save(screenshotFolder + "/" + data.document + ".png")
        }
}
}
