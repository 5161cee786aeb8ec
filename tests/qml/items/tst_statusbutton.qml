import QtQuick
import QtTest
import TvQml

// The items are made in a shown item: a test case itself is never shown.
Item {
    id: stage
    width: 400
    height: 200

    TestCase {
        id: testCase
        name: "StatusButton"
        when: windowShown

        Component {
            id: buttonComponent
            StatusButton { text: "Minfos" }
        }

        function test_states_data() {
            return [
                { tag: "active", colour: "#00AD50", icon: true, on: true },
                { tag: "inactive", colour: "#E04F39", icon: true, on: false },
                { tag: "disabled", colour: "#7B7E7E", icon: false, on: false }
            ]
        }

        function test_states(data) {
            const button = createTemporaryObject(buttonComponent, stage, { state: data.tag })
            verify(Qt.colorEqual(button.currentColor, data.colour))
            verify(Qt.colorEqual(findChild(button, "caption").color, data.colour))
            const icon = findChild(button, "statusIcon")
            compare(icon.visible, data.icon)
            if (data.icon)
                compare(icon.status, data.on)
        }

        // The status icon's hover handling leaves the press to the button.
        function test_aClickOnTheIconIsTheButtons() {
            const button = createTemporaryObject(buttonComponent, stage, { state: "inactive" })
            const clicks = createTemporaryObject(clickSpy, stage, { target: button })
            const icon = findChild(button, "statusIcon")
            icon.detail = "Minfos did not answer"
            mouseMove(icon, icon.width / 2, icon.height / 2)
            mouseClick(icon, icon.width / 2, icon.height / 2)
            compare(clicks.count, 1)
        }

        Component {
            id: clickSpy
            SignalSpy { signalName: "clicked" }
        }

        function test_disabledToActiveShowsTheTick() {
            const button = createTemporaryObject(buttonComponent, stage, { state: "disabled" })
            const icon = findChild(button, "statusIcon")
            verify(!icon.visible)
            button.state = "active"
            verify(icon.visible)
            tryCompare(findChild(icon, "glyph"), "text", "\u2713", 5000)
            tryCompare(icon, "opacity", 1, 5000)
        }
    }
}
