import QtQuick
import QtTest
import TvQml

// The items are made in a shown item: a test case itself is never shown.
Item {
    id: stage
    width: 200
    height: 200

    TestCase {
        id: testCase
        name: "RoundStatusIcon"
        when: windowShown

        Component {
            id: iconComponent
            RoundStatusIcon {
                property real lowestOpacity: 1
                onOpacityChanged: lowestOpacity = Math.min(lowestOpacity, opacity)
            }
        }

        function expectShows(icon, on) {
            compare(findChild(icon, "glyph").text, on ? "\u2713" : "\u2715")
            verify(Qt.colorEqual(findChild(icon, "circle").color, on ? "#00AD50" : "#E04F39"))
        }

        function test_startsWithoutAFade() {
            const icon = createTemporaryObject(iconComponent, stage)
            expectShows(icon, false)
            compare(icon.opacity, 1)
            compare(icon.lowestOpacity, 1)
        }

        function test_aFlipWhileShownFadesOutAndIn_data() {
            return [ { tag: "off to on", from: false }, { tag: "on to off", from: true } ]
        }

        function test_aFlipWhileShownFadesOutAndIn(data) {
            const icon = createTemporaryObject(iconComponent, stage, { status: data.from })
            icon.status = !data.from
            tryVerify(() => icon.lowestOpacity === 0, 5000, "the icon fades out completely")
            tryCompare(icon, "opacity", 1, 5000)
            expectShows(icon, !data.from)
            // A second flip while still shown fades again, through the transition's own assignments.
            icon.lowestOpacity = 1
            icon.status = data.from
            tryVerify(() => icon.lowestOpacity === 0, 5000)
            tryCompare(icon, "opacity", 1, 5000)
            expectShows(icon, data.from)
        }

        function test_aFlipWhileHiddenSwitchesAtOnce() {
            const icon = createTemporaryObject(iconComponent, stage)
            icon.visible = false
            icon.status = true
            expectShows(icon, true)
            compare(icon.opacity, 1)
            icon.visible = true
            expectShows(icon, true)
            compare(icon.lowestOpacity, 1)
        }

        // The reason shows only over a red cross that has one, and only
        // while the pointer rests on it. A row where it does not show then
        // gets what it missed, with the pointer still there, and shows it:
        // the pointer was there all along.
        function test_theReasonShowsOnlyOverTheCross_data() {
            const reason = "Test query failed, error: timeout"
            return [
                { tag: "off with a reason", status: false, detail: reason, shows: true },
                { tag: "on with a reason", status: true, detail: reason, shows: false, missing: { status: false } },
                { tag: "off without a reason", status: false, detail: "", shows: false, missing: { detail: reason } }
            ]
        }

        function test_theReasonShowsOnlyOverTheCross(data) {
            const icon = createTemporaryObject(iconComponent, stage, { status: data.status, detail: data.detail })
            const toolTip = findChild(icon, "toolTip")
            verify(toolTip)
            mouseMove(icon, icon.width / 2, icon.height / 2)
            if (data.shows) {
                tryCompare(toolTip, "visible", true, 5000)
                // Turning green takes it away; red again brings it back.
                icon.status = true
                tryCompare(toolTip, "visible", false, 5000)
                icon.status = false
            } else {
                wait(100)
                verify(!toolTip.visible)
                for (const name in data.missing)
                    icon[name] = data.missing[name]
            }
            tryCompare(toolTip, "visible", true, 5000)
            compare(toolTip.text, "Test query failed, error: timeout")
            mouseMove(stage, stage.width - 1, stage.height - 1)
            tryCompare(toolTip, "visible", false, 5000)
        }

        // A notice (records a partner never returned) shows whatever the
        // status, after the reason while the cross is red, and goes with the
        // pointer.
        function test_aNoticeShowsWhateverTheStatus_data() {
            const reason = "Test query failed, error: timeout"
            const notice = "Given up, never returned by the partner: MinfosID-7 (never returned by GetScripts)"
            return [
                { tag: "on", status: true, detail: reason, notice: notice, shows: notice },
                { tag: "off", status: false, detail: reason, notice: notice, shows: reason + "\n" + notice }
            ]
        }

        function test_aNoticeShowsWhateverTheStatus(data) {
            const icon = createTemporaryObject(iconComponent, stage,
                                               { status: data.status, detail: data.detail, notice: data.notice })
            const toolTip = findChild(icon, "toolTip")
            verify(toolTip)
            mouseMove(icon, icon.width / 2, icon.height / 2)
            tryCompare(toolTip, "visible", true, 5000)
            compare(toolTip.text, data.shows)
            // The other status changes only what stands before the notice.
            icon.status = !data.status
            tryCompare(toolTip, "text", data.status ? data.detail + "\n" + data.notice : data.notice, 5000)
            verify(toolTip.visible)
            mouseMove(stage, stage.width - 1, stage.height - 1)
            tryCompare(toolTip, "visible", false, 5000)
        }
    }
}
