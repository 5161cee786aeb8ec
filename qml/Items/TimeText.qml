import QtQuick
import QtQuick.Controls

// A duration in milliseconds as "1 day + 01:00", "1:01:01", "1:30" or "5".
Label {
    id: timeText

    property int delay: 0

    function durationText(milliseconds: real): string {
        const twoDigits = (value) => String(value).padStart(2, "0")
        const seconds = milliseconds / 1000
        const displaySeconds = seconds % 60
        const minutes = Math.floor(seconds / 60)
        const displayMinutes = minutes % 60
        const hours = Math.floor(minutes / 60)
        const displayHours = hours % 24
        const days = Math.floor(hours / 24)

        let result = ""
        if (days > 0)
            result += days + (days === 1 ? " day + " : " days + ")
        if (displayHours > 0)
            result += twoDigits(displayHours) + ":"
        if (displayHours !== 0 || displayMinutes !== 0)
            result += twoDigits(displayMinutes) + ":"
        if (displayHours !== 0 || displayMinutes !== 0 || displaySeconds !== 0)
            result += twoDigits(Math.floor(displaySeconds))
        // Only the very first character of the whole text loses its zero.
        if (result.startsWith("0"))
            result = result.substring(1)
        if (result === "")
            result = "0"
        // A day part with nothing after it loses its " + ".
        if (result.endsWith(" "))
            result = result.substring(0, result.length - 3)
        return result
    }

    opacity: 0.8
    font.pointSize: 13
    text: "0"

    onDelayChanged: timeText.text = timeText.durationText(timeText.delay)
}
