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

        Component {
            id: partnerErrorComponent
            PartnerError { wraps: false }
        }

        Component {
            id: statusButtonComponent
            StatusButton { state: "inactive" }
        }

        Component {
            id: messageBarComponent
            MessageBar { width: 580 }
        }

        Component {
            id: statusIconComponent
            RoundStatusIcon { status: false }
        }

        TextMetrics { id: textMetrics }
        FontMetrics { id: fontMetrics; font: textMetrics.font }

        // A case that fails while hovering leaves no pointer on the next
        // case's items.
        function cleanup() {
            mouseMove(stage, stage.width - 1, stage.height - 1)
        }

        function toolTipOf(item) {
            for (const child of item.data) {
                if (child.objectName === "toolTip")
                    return child
            }
            return null
        }

        // A text from outside may hold markup: each item that shows a
        // text it is given lays it out as it is, its tags taking their
        // room (as markup they would take none). The tool tips show once
        // hovered: the read-only text's while its text is cut off, the
        // status icon's with the icon off.
        function test_aGivenTextShowsAsItIs_data() {
            return [
                { tag: "read-only text", component: readOnlyComponent, property: "text" },
                { tag: "error text", component: errorComponent, property: "text" },
                { tag: "partner error row", component: partnerErrorComponent, property: "text" },
                { tag: "status button", component: statusButtonComponent, property: "text", part: "caption" },
                { tag: "message bar", component: messageBarComponent, property: "text", part: "messageText" },
                { tag: "read-only text's tool tip", component: readOnlyComponent, property: "text",
                  properties: { width: 80 }, toolTip: true },
                { tag: "status icon's tool tip", component: statusIconComponent, property: "detail", toolTip: true }
            ]
        }

        function test_aGivenTextShowsAsItIs(data) {
            const markup = '<b>x</b><img src="probe.png" width="40" height="40">'
            const properties = Object.assign({}, data.properties ?? {})
            properties[data.property] = markup
            const item = createTemporaryObject(data.component, stage, properties)
            verify(item)
            let shown = data.part ? findChild(item, data.part) : item
            if (data.toolTip) {
                const toolTip = findChild(item, "toolTip")
                verify(toolTip)
                mouseMove(item, item.width / 2, item.height / 2)
                tryCompare(toolTip, "opened", true, 5000)
                shown = toolTip.contentItem
            }
            verify(shown)
            compare(shown.text, markup)
            compare(shown.textFormat, Text.PlainText)
            textMetrics.font = shown.font
            textMetrics.text = markup
            const laidOut = shown.implicitWidth - shown.leftPadding - shown.rightPadding
            verify(Math.abs(laidOut - textMetrics.advanceWidth) < 3 * fontMetrics.averageCharacterWidth,
                   laidOut + " wide, the text as it is " + textMetrics.advanceWidth)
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
