import QtQml

// The controller ("Client") with the members the pages use. Every call that
// takes time is recorded with its task in "calls" and waits for the test to
// resolve it. Like the controller, a re-initialisation reports its backend
// type as soon as it starts (the one after a token refresh once it succeeds).
QtObject {
    id: client

    property var backendTypes: []
    property MockCloudAuth cloudAuth: MockCloudAuth {}
    property MockDbStatus database: MockDbStatus {}
    // What readLocalSqlDbConf() returns.
    property var localSqlDbConf: ({ ip: "", port: "" })
    property var calls: []
    property Component _taskComponent: Component { MockTask {} }

    function _call(name, args) {
        const task = client._taskComponent.createObject(client, { name: name, args: args })
        client.calls.push(task)
        return task
    }

    // The tasks of the calls of that name, oldest first.
    function callsOf(name) {
        return client.calls.filter(task => task.name === name)
    }

    function loadAndApplyBackendProfile() {
        return client._call("loadAndApplyBackendProfile", [])
    }

    function reinitializeForSqlServer(ip, port) {
        client.backendTypes = ["px.mssql"]
        return client._call("reinitializeForSqlServer", [ip, port])
    }

    function reinitializeForRest(secrets) {
        if (secrets === undefined)
            return client._call("reinitializeForRest", [])
        client.backendTypes = ["px.restapi"]
        return client._call("reinitializeForRest", [secrets])
    }

    // Back to a controller that has not chosen a backend yet.
    function reset() {
        client.backendTypes = []
        client.calls = []
        client.localSqlDbConf = { ip: "", port: "" }
        client.cloudAuth.portalAuthorized = false
        client.cloudAuth.browserOpenings = 0
        client.cloudAuth.tokenRequests = []
        client.database.dbVersion = 0
        client.database.dbAuthorized = false
        client.database.dbAuthorizationMessage = ""
        client.database.dbAuthorizationDetail = ""
    }

    function readLocalSqlDbConf() {
        return client.localSqlDbConf
    }
}
