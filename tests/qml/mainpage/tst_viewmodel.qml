import QtQuick
import QtTest
import TvQml

// The view model's road against a stand-in controller whose calls wait until
// the test answers them: what each answer does to the texts, the actions,
// the reported backend and the popup's closing, and which calls it makes.
// qmllint disable unqualified
TestCase {
    id: testCase
    name: "BackendConfigurationPopupViewModel"

    readonly property var secrets: ({ accessToken: "Bearer fresh" })

    Component {
        id: viewModelComponent
        BackendConfigurationPopupViewModel {}
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "accepted" }
    }

    function init() {
        Client.reset()
    }

    function makeViewModel() {
        const vm = createTemporaryObject(viewModelComponent, testCase)
        const accepted = createTemporaryObject(spyComponent, testCase, { target: vm })
        return { vm: vm, accepted: accepted }
    }

    function lastCall(name) {
        const calls = Client.callsOf(name)
        return calls.length > 0 ? calls[calls.length - 1] : null
    }

    // What a view model made after the controller's start-up shows.
    function test_creation_data() {
        return [
            { tag: "nothing chosen, no local server stored", types: [], stored: { ip: "", port: "" },
              known: false, selected: "", ip: "", port: "" },
            { tag: "local backend with its server", types: ["px.mssql"], stored: { ip: "10.0.0.5", port: "1433" },
              known: true, selected: "px.mssql", ip: "10.0.0.5", port: "1433" },
            { tag: "cloud backend, local server kept from before", types: ["px.restapi"],
              stored: { ip: "sql.local", port: "1431" }, known: true, selected: "px.restapi", ip: "sql.local", port: "1431" }
        ]
    }

    function test_creation(data) {
        Client.backendTypes = data.types
        Client.localSqlDbConf = data.stored
        const vm = makeViewModel().vm
        compare(vm.userActivatedBackendKnown, data.known)
        compare(vm.userSelectedBackend, data.selected)
        compare(vm.userActivatedBackend, data.selected)
        compare(vm.dbIpAddressText, data.ip)
        compare(vm.dbPortText, data.port)
        compare(vm.backendStatusText, data.selected === "px.restapi" ? "Cloud" : "Local")
    }

    function test_cloudActivationNeedsAnAcceptableCode_data() {
        return [
            { tag: "empty code", code: "", acceptable: false, enabled: false },
            { tag: "code the validator refuses", code: "ab-12", acceptable: false, enabled: false },
            { tag: "hexadecimal code", code: "ab12", acceptable: true, enabled: true }
        ]
    }

    function test_cloudActivationNeedsAnAcceptableCode(data) {
        const vm = makeViewModel().vm
        vm.userSelectedBackend = "px.restapi"
        vm.portalOAuthCode = data.code
        vm.codeLooksAcceptable = data.acceptable
        compare(vm.actionActivation.enabled, data.enabled)
    }

    // The address must be there and the port one the field accepts.
    function test_localActivationNeedsAddressAndPort_data() {
        return [
            { tag: "both", ip: "10.0.0.5", portAcceptable: true, enabled: true },
            { tag: "no address", ip: "", portAcceptable: true, enabled: false },
            { tag: "port refused", ip: "10.0.0.5", portAcceptable: false, enabled: false }
        ]
    }

    function test_localActivationNeedsAddressAndPort(data) {
        const vm = makeViewModel().vm
        vm.userSelectedBackend = "px.mssql"
        vm.dbIpAddressText = data.ip
        vm.dbPortText = "1433"
        vm.dbPortLooksAcceptable = data.portAcceptable
        compare(vm.actionActivation.enabled, data.enabled)
    }

    function test_failedExchangeShowsItsText_data() {
        return [
            { tag: "message given", kind: 3, message: "The code has expired", shown: "The code has expired" },
            { tag: "empty message", kind: 2, message: "", shown: "Unknown error \"2\"" },
            { tag: "transport failure", kind: 1, message: "", shown: "Unknown error \"1\"" }
        ]
    }

    function test_failedExchangeShowsItsText(data) {
        const t = makeViewModel()
        t.vm.userSelectedBackend = "px.restapi"
        t.vm.portalOAuthCode = "c0de"
        t.vm.codeLooksAcceptable = true
        t.vm.actionActivation.trigger()
        compare(Client.cloudAuth.tokenRequests.length, 1)
        compare(Client.cloudAuth.tokenRequests[0].args, ["c0de"])
        verify(!t.vm.actionActivation.enabled)

        Client.cloudAuth.receivedResponse(null, data.kind, data.message)
        Client.cloudAuth.tokenRequests[0].resolve(false)
        compare(t.vm.portalLinkingErrorText, data.shown)
        compare(t.vm.portalOAuthCode, "c0de")
        compare(t.accepted.count, 0)
        verify(t.vm.actionActivation.enabled)
        compare(Client.callsOf("reinitializeForRest").length, 0)
        // The panel reports the cloud although nothing switched.
        compare(t.vm.backendStatusText, "Cloud")

        // Editing the code takes the text away.
        t.vm.portalOAuthCode = "c0de1"
        compare(t.vm.portalLinkingErrorText, "")
    }

    function test_successfulExchangeSwitchesToTheCloudAndCloses() {
        Client.backendTypes = ["px.mssql"]
        const t = makeViewModel()
        t.vm.userSelectedBackend = "px.restapi"
        t.vm.portalOAuthCode = "c0de"
        t.vm.codeLooksAcceptable = true
        t.vm.actionActivation.trigger()

        Client.cloudAuth.portalAuthorized = true
        Client.cloudAuth.receivedResponse(testCase.secrets, 0, "")
        compare(t.vm.portalOAuthCode, "")
        const switched = Client.callsOf("reinitializeForRest")
        compare(switched.length, 1)
        compare(switched[0].args[0].accessToken, "Bearer fresh")
        compare(Client.backendTypes, ["px.restapi"])
        compare(t.accepted.count, 0)

        Client.cloudAuth.tokenRequests[0].resolve(true)
        compare(t.accepted.count, 1)
        verify(t.vm.userActivatedBackendKnown)
        compare(t.vm.backendStatusText, "Cloud")
        verify(t.vm.backendStatus)
    }

    function test_exchangeWhileTheCloudIsActiveSwitchesNothing() {
        Client.backendTypes = ["px.restapi"]
        const t = makeViewModel()
        t.vm.portalOAuthCode = "c0de"
        t.vm.codeLooksAcceptable = true
        t.vm.actionActivation.trigger()
        Client.cloudAuth.receivedResponse(testCase.secrets, 0, "")
        Client.cloudAuth.tokenRequests[0].resolve(true)
        compare(Client.callsOf("reinitializeForRest").length, 0)
        compare(t.accepted.count, 1)
    }

    // No portal client in this run: the request ends false with no response.
    function test_exchangeWithoutResponseLeavesNoText() {
        const t = makeViewModel()
        t.vm.userSelectedBackend = "px.restapi"
        t.vm.portalOAuthCode = "c0de"
        t.vm.codeLooksAcceptable = true
        t.vm.actionActivation.trigger()
        Client.cloudAuth.tokenRequests[0].resolve(false)
        compare(t.vm.portalLinkingErrorText, "")
        compare(t.accepted.count, 0)
        verify(t.vm.actionActivation.enabled)
    }

    // A refresh made on its own while the local backend is in use.
    function test_automaticRefreshWhileLocalOnlyClearsTheCode() {
        Client.backendTypes = ["px.mssql"]
        Client.database.dbAuthorized = true
        const t = makeViewModel()
        t.vm.portalOAuthCode = "c0de"
        Client.cloudAuth.receivedResponse(testCase.secrets, 0, "")
        compare(t.vm.portalOAuthCode, "")
        compare(Client.calls.length, 0)
        compare(Client.backendTypes, ["px.mssql"])
        compare(t.vm.userActivatedBackend, "px.mssql")
        compare(t.vm.backendStatusText, "Local")
        verify(t.vm.backendStatus)
        compare(t.accepted.count, 0)
    }

    function test_localActivation_data() {
        return [
            { tag: "empty address", ip: "", port: "1433", result: false,
              message: "Invalid SQL connection settings detected. IP:  Port: 1433",
              error: "Error occured. Invalid SQL connection settings detected. IP:  Port: 1433" },
            { tag: "refused by the register", ip: "10.0.0.5", port: "1433", result: false,
              message: "Installation not authorised", error: "Error occured. Installation not authorised" },
            { tag: "authorised", ip: "10.0.0.5", port: "1433", result: true, message: "", error: "" }
        ]
    }

    function test_localActivation(data) {
        Client.backendTypes = ["px.restapi"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        t.vm.userSelectedBackend = "px.mssql"
        t.vm.dbErrorText = "left from before"
        t.vm.dbIpAddressText = data.ip
        t.vm.dbPortText = data.port
        // Called directly: the action refuses an empty address, the road
        // behind it takes whatever it is given.
        t.vm._handleActivationTriggered()
        compare(t.vm.dbErrorText, "")
        compare(t.vm.dbTestingConnection, 1)
        verify(!t.vm.actionActivation.enabled)
        const call = lastCall("reinitializeForSqlServer")
        compare(call.args, [data.ip, data.port])
        compare(t.vm.backendStatusText, "Local")

        Client.database.dbVersion = data.result ? 12 : -1
        Client.database.dbAuthorized = data.result
        Client.database.dbAuthorizationMessage = data.message
        call.resolve(data.result)
        compare(t.vm.dbTestingConnection, 0)
        compare(t.vm.dbErrorText, data.error)
        compare(t.accepted.count, data.result ? 1 : 0)
        verify(t.vm.userActivatedBackendKnown)
        compare(t.vm.backendStatusText, "Local")
        compare(t.vm.backendStatus, data.result)
    }

    function test_disconnectKeepsTheCloudBackend() {
        Client.backendTypes = ["px.restapi"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        verify(t.vm.actionForget.enabled)
        verify(t.vm.backendStatus)
        t.vm.actionForget.trigger()
        verify(!Client.cloudAuth.portalAuthorized)
        compare(Client.backendTypes, ["px.restapi"])
        compare(Client.calls.length, 0)
        verify(t.vm.userActivatedBackendKnown)
        compare(t.vm.backendStatusText, "Cloud")
        verify(!t.vm.backendStatus)
        verify(!t.vm.actionForget.enabled)
    }

    function test_openBrowser_data() {
        return [
            { tag: "profile loaded", error: "", openings: 1 },
            { tag: "profile without OAuth settings", error: "Invalid OAuth settings in Backend Profile ID: p-7", openings: 0 }
        ]
    }

    function test_openBrowser(data) {
        const vm = makeViewModel().vm
        vm.actionAuthorizeWithBrowser.trigger()
        // Each click loads on its own.
        vm.actionAuthorizeWithBrowser.trigger()
        compare(Client.callsOf("loadAndApplyBackendProfile").length, 2)
        lastCall("loadAndApplyBackendProfile").resolve(data.error)
        compare(Client.cloudAuth.browserOpenings, data.openings)
        compare(vm.portalLinkingErrorText, data.error)
    }

    function test_reactivationWhoseProfileFailsCanBeRetried() {
        Client.backendTypes = ["px.mssql"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        t.vm.actionReactivation.trigger()
        verify(!t.vm.actionReactivation.enabled)
        compare(t.vm.userActivatedBackend, "px.restapi")
        lastCall("loadAndApplyBackendProfile").resolve("Could not load the backend profile")
        compare(t.vm.portalLinkingErrorText, "Could not load the backend profile")
        verify(t.vm.actionReactivation.enabled)
        compare(Client.callsOf("reinitializeForRest").length, 0)
        compare(t.accepted.count, 0)
    }

    function test_reactivation_data() {
        return [
            { tag: "refreshed in time", switched: true },
            { tag: "refresh failed or too slow", switched: false }
        ]
    }

    function test_reactivation(data) {
        Client.backendTypes = ["px.mssql"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        t.vm.actionReactivation.trigger()
        lastCall("loadAndApplyBackendProfile").resolve("")
        const refreshed = lastCall("reinitializeForRest")
        compare(refreshed.args, [])
        verify(!t.vm.actionReactivation.enabled)
        if (data.switched)
            Client.backendTypes = ["px.restapi"]
        refreshed.resolve(data.switched)
        verify(t.vm.actionReactivation.enabled)
        compare(t.accepted.count, data.switched ? 1 : 0)
        compare(t.vm.backendStatusText, "Cloud")
    }

    // The refresh's own response reaches the view model before the cloud is
    // active: it starts the switch with the new tokens itself.
    function test_reactivationFromLocalSwitchesOnTheRefreshResponse() {
        Client.backendTypes = ["px.mssql"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        t.vm.actionReactivation.trigger()
        lastCall("loadAndApplyBackendProfile").resolve("")
        Client.cloudAuth.receivedResponse(testCase.secrets, 0, "")
        const calls = Client.callsOf("reinitializeForRest")
        compare(calls.length, 2)
        compare(calls[1].args[0].accessToken, "Bearer fresh")
        calls[0].resolve(true)
        compare(t.accepted.count, 1)
    }

    // Opening the popup again through the panel resets that choice: a late
    // refresh then no longer switches.
    function test_resetAfterAFailedReactivation() {
        Client.backendTypes = ["px.mssql"]
        Client.cloudAuth.portalAuthorized = true
        const t = makeViewModel()
        t.vm.actionReactivation.trigger()
        lastCall("loadAndApplyBackendProfile").resolve("")
        lastCall("reinitializeForRest").resolve(false)
        compare(t.vm.backendStatusText, "Cloud")
        t.vm.resetCurrentConfig()
        compare(t.vm.userActivatedBackend, "px.mssql")
        compare(t.vm.userSelectedBackend, "px.mssql")
        Client.cloudAuth.receivedResponse(testCase.secrets, 0, "")
        compare(Client.callsOf("reinitializeForRest").length, 1)
    }

    function test_knownFlagFollowsTheController() {
        const vm = makeViewModel().vm
        verify(!vm.userActivatedBackendKnown)
        Client.backendTypes = ["px.mssql"]
        verify(vm.userActivatedBackendKnown)
        Client.backendTypes = []
        verify(!vm.userActivatedBackendKnown)
    }
}
