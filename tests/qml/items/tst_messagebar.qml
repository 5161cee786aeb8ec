import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The items are made in a shown item: a test case itself is never shown.
Item {
    id: stage
    width: 600
    height: 200

    TestCase {
        id: testCase
        name: "MessageBar"
        when: windowShown

        Component {
            id: barComponent
            MessageBar { width: 500; text: "Update will begin in 4:00" }
        }

        Component {
            id: actionComponent
            Action { text: "Update Now" }
        }

        Component {
            id: spyComponent
            SignalSpy { signalName: "triggered" }
        }

        function test_theButtonComesFromTheAction() {
            const action = createTemporaryObject(actionComponent, stage)
            const spy = createTemporaryObject(spyComponent, stage, { target: action })
            const bar = createTemporaryObject(barComponent, stage, { action: action })
            const button = findChild(bar, "actionButton")
            compare(button.text, "Update Now")
            waitForRendering(bar)
            mouseClick(button)
            compare(spy.count, 1)
        }

        function test_withoutAnActionTheButtonHasNoCaptionAndDoesNothing() {
            const bar = createTemporaryObject(barComponent, stage)
            const button = findChild(bar, "actionButton")
            compare(button.text, "")
            verify(button.visible)
            waitForRendering(bar)
            mouseClick(button)
            compare(button.text, "")
        }
    }
}
