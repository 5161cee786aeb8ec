import QtQml 2.15
import QtQuick.Controls 2.15

// The road to the register backend behind the configuration popup: which
// backend the user picked and activated, the portal sign-in, the local
// server's address and port, the texts shown for failures and when the popup
// may close. It calls the controller ("Client") and its portal client and
// waits for nothing: every answer arrives through a continuation.
// qmllint disable unqualified
QtObject {
    id: vm

    property string userSelectedBackend: ""
    property string userActivatedBackend: ""
    property bool userActivatedBackendKnown: false
    readonly property bool cloudSelected: vm.userSelectedBackend === "px.restapi"
    readonly property bool cloudWasLastActivated: vm.userActivatedBackend === "px.restapi"
    readonly property bool portalAuthorized: Client.cloudAuth.portalAuthorized
    readonly property bool _dbAuthorized: Client.database.dbAuthorized
    readonly property bool backendStatus: vm.userActivatedBackend === "px.restapi" ? vm.portalAuthorized : vm._dbAuthorized
    readonly property string backendStatusText: vm.userActivatedBackend === "px.restapi" ? "Cloud" : "Local"

    property string portalOAuthCode: ""
    property bool codeLooksAcceptable: false
    property string portalLinkingErrorText: ""

    // "-1" marks what has not been loaded yet.
    property string dbIpAddressText: "-1"
    property string dbPortText: "-1"
    // Written by the popup from its port field's validator. An address and a
    // port the field accepts are required before a local activation: an empty
    // or impossible port would be stored and would replace a working backend
    // with one that cannot connect.
    property bool dbPortLooksAcceptable: false
    property string dbErrorText: ""
    // The underlying error behind dbErrorText (the driver's, say), for its
    // tool tip; empty when the controller knows none.
    property string dbErrorDetail: ""
    property int dbTestingConnection: 0

    property int _actionActivationRequestInFlight: 0
    property int _actionReactivationRequestInFlight: 0

    signal accepted()

    property Action actionActivation: Action {
        enabled: vm._actionActivationRequestInFlight === 0
                 && (vm.cloudSelected ? vm.portalOAuthCode.length > 0 && vm.codeLooksAcceptable
                                      : vm.dbIpAddressText.length > 0 && vm.dbPortLooksAcceptable)
        onTriggered: vm._handleActivationTriggered()
    }

    property Action actionAuthorizeWithBrowser: Action {
        onTriggered: {
            Client.loadAndApplyBackendProfile().then(function (error) {
                if (error.length > 0) {
                    vm.portalLinkingErrorText = error
                    return
                }
                Client.cloudAuth.onAuthorizeWithBrowserTriggered()
            })
        }
    }

    property Action actionForget: Action {
        enabled: vm.portalAuthorized
        onTriggered: vm._handleCloudForgetTriggered()
    }

    property Action actionReactivation: Action {
        enabled: vm._actionReactivationRequestInFlight === 0
        onTriggered: vm._handleCloudReactivationTriggered()
    }

    property Connections _0: Connections {
        target: Client.cloudAuth

        function onPortalAuthorizedChanged() {
            vm.updateUserActivatedBackendKnown()
        }

        function onReceivedResponse(secrets, errorCode, errorText) {
            if (errorCode !== 0) {
                // The code stays in the field so that it can be corrected.
                vm.portalLinkingErrorText = errorText.length > 0 ? errorText : "Unknown error \"%1\"".arg(errorCode)
                return
            }
            vm.portalOAuthCode = ""
            // Only a sign-in the user asked for switches the backend; a
            // refresh while the local backend is in use must not.
            if (Client.backendTypes.indexOf("px.restapi") < 0 && vm.userActivatedBackend === "px.restapi")
                Client.reinitializeForRest(secrets)
        }
    }

    property Connections _1: Connections {
        target: Client

        function onBackendTypesChanged() {
            vm.updateUserActivatedBackendKnown()
        }
    }

    onPortalOAuthCodeChanged: vm.portalLinkingErrorText = ""

    function updateUserActivatedBackendKnown() {
        const types = Client.backendTypes
        vm.userActivatedBackendKnown = types.indexOf("px.restapi") >= 0 || types.indexOf("px.mssql") >= 0
    }

    function resetCurrentConfig() {
        const types = Client.backendTypes
        if (types.indexOf("px.mssql") >= 0) {
            vm.userSelectedBackend = "px.mssql"
            vm.userActivatedBackend = "px.mssql"
        } else if (types.indexOf("px.restapi") >= 0) {
            vm.userSelectedBackend = "px.restapi"
            vm.userActivatedBackend = "px.restapi"
        }
    }

    function aboutToOpen() {
        vm.updateUserActivatedBackendKnown()
    }

    function _handleActivationTriggered() {
        if (vm.cloudSelected) {
            vm.userActivatedBackend = "px.restapi"
            vm.portalLinkingErrorText = ""
            vm._actionActivationRequestInFlight += 1
            // The switch itself follows from receivedResponse; this only
            // waits for the exchange to close the popup.
            Client.cloudAuth.requestAccessToken(vm.portalOAuthCode).then(function (granted) {
                vm._actionActivationRequestInFlight -= 1
                if (granted)
                    vm.accepted()
            })
            return
        }
        vm.userActivatedBackend = "px.mssql"
        vm.dbErrorText = ""
        vm.dbErrorDetail = ""
        vm.dbTestingConnection += 1
        vm._actionActivationRequestInFlight += 1
        Client.reinitializeForSqlServer(vm.dbIpAddressText, vm.dbPortText).then(function (authorized) {
            vm.dbTestingConnection -= 1
            vm._actionActivationRequestInFlight -= 1
            if (authorized)
                vm.accepted()
            else {
                vm.dbErrorDetail = Client.database.dbAuthorizationDetail
                vm.dbErrorText = "Error occured. %1".arg(Client.database.dbAuthorizationMessage)
            }
        })
    }

    function _handleCloudForgetTriggered() {
        Client.cloudAuth.unlink()
        vm.updateUserActivatedBackendKnown()
    }

    function _handleCloudReactivationTriggered() {
        vm._actionReactivationRequestInFlight += 1
        vm.userActivatedBackend = "px.restapi"
        Client.loadAndApplyBackendProfile().then(function (error) {
            if (error.length > 0) {
                vm.portalLinkingErrorText = error
                vm._actionReactivationRequestInFlight -= 1
                return
            }
            Client.reinitializeForRest().then(function (switched) {
                vm._actionReactivationRequestInFlight -= 1
                vm.updateUserActivatedBackendKnown()
                if (switched)
                    vm.accepted()
            })
        })
    }

    Component.onCompleted: {
        vm.updateUserActivatedBackendKnown()
        vm.resetCurrentConfig()
        const stored = Client.readLocalSqlDbConf()
        if (Number(vm.dbIpAddressText) === -1)
            vm.dbIpAddressText = stored.ip
        if (Number(vm.dbPortText) === -1)
            vm.dbPortText = stored.port
    }
}
