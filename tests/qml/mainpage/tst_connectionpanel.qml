import QtQuick
import QtTest
import TvQml

// The "Your Connection" card: its two looks, the colour fade between them,
// the status button's caption and state, and the two ways to the popup.
// qmllint disable unqualified
Item {
    id: stage
    width: 680
    height: 300

    TestCase {
        id: testCase
        name: "ActiveConnectionPanel"
        when: windowShown

        Component {
            id: panelComponent
            ActiveConnectionPanel { width: 640 }
        }

        Component {
            id: spyComponent
            SignalSpy { signalName: "configureTriggered" }
        }

        function makePanel(properties) {
            const panel = createTemporaryObject(panelComponent, stage, properties)
            const spy = createTemporaryObject(spyComponent, stage, { target: panel })
            return { panel: panel, spy: spy }
        }

        // The loader incubates its panel over several frames: on a loaded
        // machine the button is in the tree before the loader is ready and
        // has bound the button's caption and state.
        function statusButton(panel) {
            const loader = findChild(panel, "selectedLoader")
            tryVerify(() => loader.status === Loader.Ready, 5000)
            return findChild(panel, "selectedStatusButton")
        }

        function test_unconfigured() {
            const t = makePanel({})
            const background = findChild(t.panel, "panelBackground")
            tryVerify(() => findChild(t.panel, "noSelectedPanel") !== null, 5000)
            verify(findChild(t.panel, "noSelectedLoader").visible)
            verify(!findChild(t.panel, "selectedLoader").visible)
            compare(findChild(t.panel, "selectedStatusButton"), null)
            compare(findChild(t.panel, "actionButton").text, "Configure")
            verify(Qt.colorEqual(background.color, "#FDEAE7"))
            verify(Qt.colorEqual(background.border.color, "#E04F39"))
            waitForRendering(t.panel)
            grabImage(t.panel).save(artefactFolder + "/panel-unconfigured.png")
        }

        function test_configuredFadesFromPinkToGrey() {
            const t = makePanel({ connectionStatusText: "Local" })
            const background = findChild(t.panel, "panelBackground")
            tryVerify(() => findChild(t.panel, "noSelectedPanel") !== null, 5000)
            const heightBefore = findChild(t.panel, "contentItem").implicitHeight

            // Every fill the card shows on its way, whenever the test gets to
            // look: a fixed pause would miss the fade on a loaded machine.
            const fills = []
            const recordFill = () => fills.push(background.color.toString())
            background.colorChanged.connect(recordFill)
            t.panel.connectionConfigured = true
            // The border changes at once, the fill over a second.
            verify(Qt.colorEqual(background.border.color, "#D8DCDC"))
            compare(findChild(t.panel, "actionButton").text, "Reconfigure")
            verify(!Qt.colorEqual(background.color, "#F3F4F4"))
            tryVerify(() => Qt.colorEqual(background.color, "#F3F4F4"), 3000)
            background.colorChanged.disconnect(recordFill)
            verify(fills.some(fill => !Qt.colorEqual(fill, "#FDEAE7") && !Qt.colorEqual(fill, "#F3F4F4")),
                   "the fill jumped from pink to grey: " + fills.join(", "))

            const button = statusButton(t.panel)
            compare(button.text, "Local")
            compare(button.state, "inactive")
            verify(!findChild(t.panel, "noSelectedLoader").visible)
            tryVerify(() => findChild(t.panel, "contentItem").implicitHeight !== heightBefore, 5000)
        }

        function test_statusFollowsTheGivenValues_data() {
            return [
                { tag: "cloud working", text: "Cloud", status: true, state: "active" },
                { tag: "local not working", text: "Local", status: false, state: "inactive" }
            ]
        }

        function test_statusFollowsTheGivenValues(data) {
            const t = makePanel({ connectionConfigured: true, connectionStatusText: data.text, connectionStatus: data.status })
            const button = statusButton(t.panel)
            compare(button.text, data.text)
            compare(button.state, data.state)
            // The state stays bound after loading.
            t.panel.connectionStatus = !data.status
            compare(button.state, data.status ? "inactive" : "active")
            t.panel.connectionStatusText = "Other"
            compare(button.text, "Other")
            if (data.status) {
                t.panel.connectionStatus = true
                waitForRendering(t.panel)
                tryVerify(() => Qt.colorEqual(findChild(t.panel, "panelBackground").color, "#F3F4F4"), 3000)
                tryCompare(findChild(button, "statusIcon"), "opacity", 1, 5000)
                grabImage(t.panel).save(artefactFolder + "/panel-configured.png")
            }
        }

        function test_bothButtonsAskForTheConfiguration() {
            const t = makePanel({})
            const action = findChild(t.panel, "actionButton")
            waitForRendering(t.panel)
            mouseClick(action)
            compare(t.spy.count, 1)

            t.panel.connectionConfigured = true
            const button = statusButton(t.panel)
            waitForRendering(t.panel)
            tryVerify(() => button.width > 0 && button.height > 0, 5000)
            mouseClick(button)
            compare(t.spy.count, 2)
            mouseClick(action)
            compare(t.spy.count, 3)
        }
    }
}
