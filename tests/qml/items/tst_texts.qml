import QtQuick
import QtQuick.Controls
import QtTest
import TvQml

// The items are made in a shown item: a test case itself is never shown.
Item {
    id: stage
    width: 600
    height: 300

    TestCase {
        id: testCase
        name: "Texts"
        when: windowShown

        Component {
            id: errorComponent
            ErrorText { width: 400 }
        }

        Component {
            id: readOnlyComponent
            ReadOnlyText {}
        }

        function toolTipOf(item) {
            for (const child of item.data) {
                if (child.objectName === "toolTip")
                    return child
            }
            return null
        }

        function test_anEmptyErrorIsInvisibleButKeepsItsHeight() {
            const error = createTemporaryObject(errorComponent, stage)
            compare(error.opacity, 0)
            verify(error.visible)
            const emptyHeight = error.height
            verify(emptyHeight > 0)
            error.text = "Unable to connect"
            compare(error.opacity, 1)
            compare(error.height, emptyHeight)
            verify(Qt.colorEqual(error.border.color, "#E04F39"))
            compare(error.border.width, 2)
        }

        function test_aToolTipOnlyWhileCutOffAndHovered_data() {
            return [
                { tag: "cut off", width: 80, cutOff: true },
                { tag: "fits", width: 500, cutOff: false }
            ]
        }

        function test_aToolTipOnlyWhileCutOffAndHovered(data) {
            const text = createTemporaryObject(readOnlyComponent, stage,
                                               { width: data.width, text: "1.13.20 (build of the day)" })
            waitForRendering(text)
            compare(text.truncated, data.cutOff)
            const toolTip = toolTipOf(text)
            verify(toolTip)
            verify(!toolTip.visible)
            mouseMove(text, text.width / 2, text.height / 2)
            if (data.cutOff) {
                tryCompare(toolTip, "visible", true, 5000)
                compare(toolTip.text, "1.13.20 (build of the day)")
                mouseMove(testCase, stage.width - 1, stage.height - 1)
                tryCompare(toolTip, "visible", false, 5000)
            } else {
                verify(!toolTip.visible)
            }
        }
    }
}
