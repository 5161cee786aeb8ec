import QtQuick
import QtTest
import OstrelToolbox.Utilities

TestCase {
    name: "CriticalMessageBox"

    SignalSpy { id: requests; target: CriticalMessageBox; signalName: "promptRequested" }

    // A presenter that answers at once, from within its handler, the boxes
    // titled "at once".
    Connections {
        target: CriticalMessageBox
        function onPromptRequested(cookie, msgCfg) {
            if (msgCfg.title !== "at once")
                return
            const answer = CriticalMessageBox.newMessageBoxResult()
            answer.standardButton = MessageButton.Yes
            answer.role = MessageButton.YesRole
            CriticalMessageBox.internalHandleUserResponse(cookie, answer)
        }
    }

    function init() {
        requests.clear()
    }

    function answer(cookie, button) {
        const result = CriticalMessageBox.newMessageBoxResult()
        result.standardButton = button
        CriticalMessageBox.internalHandleUserResponse(cookie, result)
    }

    function test_theSingletonIsTheFirstBox() {
        verify(CriticalMessageBox !== null)
    }

    function test_answersCompleteOnlyTheirOwnRequest() {
        const done = []
        const config = CriticalMessageBox.newMessageBoxConfiguration()
        config.title = "first"
        config.standardButtons = MessageButton.Ok | MessageButton.Cancel
        CriticalMessageBox.prompt(config).then(result => done.push(["first", result.standardButton]))
        config.title = "second"
        CriticalMessageBox.prompt(config).then(result => done.push(["second", result.standardButton]))

        compare(requests.count, 2)
        const n = requests.signalArguments[0][0]
        compare(requests.signalArguments[1][0], n + 1)
        // Each request announced the configuration as it was then.
        compare(requests.signalArguments[0][1].title, "first")
        compare(requests.signalArguments[0][1].standardButtons, MessageButton.Ok | MessageButton.Cancel)
        compare(requests.signalArguments[1][1].title, "second")

        answer(n + 1, MessageButton.Cancel)
        tryCompare(done, "length", 1)
        compare(done[0], ["second", MessageButton.Cancel])

        answer(n, MessageButton.Ok)
        tryCompare(done, "length", 2)
        compare(done[1], ["first", MessageButton.Ok])

        // Answered requests listen no more; an unknown cookie changes nothing.
        answer(n, MessageButton.Ok)
        answer(n + 7, MessageButton.Ok)
        wait(0)
        compare(done.length, 2)
    }

    function test_aPresenterMayAnswerAtOnce() {
        const done = []
        const config = CriticalMessageBox.newMessageBoxConfiguration()
        config.title = "at once"
        CriticalMessageBox.prompt(config).then(result => done.push([result.role, result.standardButton]))
        tryCompare(done, "length", 1)
        compare(done[0], [MessageButton.YesRole, MessageButton.Yes])
    }

    function test_newValuesHoldTheDefaults() {
        const result = CriticalMessageBox.newMessageBoxResult()
        compare(result.role, MessageButton.AcceptRole)
        compare(result.role, 0)
        compare(result.standardButton, MessageButton.NoButton)
        const config = CriticalMessageBox.newMessageBoxConfiguration()
        compare(config.title, "")
        compare(config.text, "")
        compare(config.informativeText, "")
        compare(config.standardButtons, 0)
        compare(config.defaultButton, MessageButton.NoButton)
    }

    function test_mostAcceptableButton_data() {
        return [
            { tag: "Ok|Cancel", buttons: MessageButton.Ok | MessageButton.Cancel, expected: MessageButton.Ok },
            { tag: "Save|Discard|Cancel", buttons: MessageButton.Save | MessageButton.Discard | MessageButton.Cancel,
              expected: MessageButton.Save },
            { tag: "Open|SaveAll", buttons: MessageButton.Open | MessageButton.SaveAll, expected: MessageButton.SaveAll },
            { tag: "Retry|Ignore|Abort", buttons: MessageButton.Retry | MessageButton.Ignore | MessageButton.Abort,
              expected: MessageButton.Retry },
            { tag: "Yes|No", buttons: MessageButton.Yes | MessageButton.No, expected: MessageButton.Yes },
            { tag: "Yes|YesToAll|No", buttons: MessageButton.Yes | MessageButton.YesToAll | MessageButton.No,
              expected: MessageButton.YesToAll },
            { tag: "No|Cancel", buttons: MessageButton.No | MessageButton.Cancel, expected: MessageButton.NoButton },
            { tag: "empty", buttons: 0, expected: MessageButton.NoButton },
            { tag: "not a number", buttons: "Ok", expected: MessageButton.NoButton },
        ]
    }
    function test_mostAcceptableButton(row) {
        compare(CriticalMessageBox.mostAcceptableButton(row.buttons), row.expected)
    }
}
