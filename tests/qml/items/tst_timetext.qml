import QtQuick
import QtTest
import TvQml

TestCase {
    id: testCase
    name: "TimeText"

    Component {
        id: timeTextComponent
        TimeText {}
    }

    function test_text_data() {
        return [
            { tag: "none", delay: 0, text: "0" },
            { tag: "half a second", delay: 500, text: "0" },
            { tag: "five seconds", delay: 5000, text: "5" },
            { tag: "ninety seconds", delay: 90000, text: "1:30" },
            { tag: "one hour", delay: 3600000, text: "1:00:00" },
            { tag: "one hour, one minute and one second", delay: 3661000, text: "1:01:01" },
            { tag: "one day", delay: 86400000, text: "1 day" },
            { tag: "one day and one minute", delay: 86460000, text: "1 day + 01:00" },
            { tag: "two days", delay: 172800000, text: "2 days" }
        ]
    }

    function test_text(data) {
        const timeText = createTemporaryObject(timeTextComponent, testCase)
        timeText.delay = data.delay
        compare(timeText.text, data.text)
    }
}
