import QtQml

// The portal sign-in (Client.cloudAuth). Token requests wait until the test
// resolves them; the test emits receivedResponse as the portal client would.
QtObject {
    id: cloudAuth

    property bool portalAuthorized: false
    property int browserOpenings: 0
    property var tokenRequests: []
    property Component _taskComponent: Component { MockTask {} }

    signal receivedResponse(var secrets, int errorCode, string errorText)
    signal unlinked()

    function onAuthorizeWithBrowserTriggered() {
        cloudAuth.browserOpenings += 1
    }

    function requestAccessToken(code) {
        const task = cloudAuth._taskComponent.createObject(cloudAuth, { name: "requestAccessToken", args: [code] })
        cloudAuth.tokenRequests.push(task)
        return task
    }

    function unlink() {
        cloudAuth.portalAuthorized = false
        cloudAuth.unlinked()
    }
}
