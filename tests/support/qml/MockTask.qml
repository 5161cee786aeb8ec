import QtQml

// What a QML call that takes time returns: a continuation is attached with
// then() and runs when the test resolves the task, as QCoro's QmlTask does.
QtObject {
    id: task

    property string name: ""
    property var args: []
    property bool resolved: false
    property var result
    property var _continuations: []

    function then(continuation) {
        if (task.resolved)
            continuation(task.result)
        else
            task._continuations.push(continuation)
    }

    function resolve(value) {
        task.resolved = true
        task.result = value
        const continuations = task._continuations
        task._continuations = []
        for (const continuation of continuations)
            continuation(value)
    }
}
