import QtQuick

// Counts a duration down in whole seconds while "running" is true and signals
// once when it has run out. Pausing keeps what is left.
QtObject {
    id: countdownTimer

    property bool running: false
    property int totalTime: 1000
    readonly property alias remainingTime: countdownTimer._remainingTime
    property int _remainingTime: totalTime
    property Timer _tickTimer: Timer {
        interval: 1000
        repeat: true
        running: countdownTimer.running
        onTriggered: countdownTimer._tick()
    }

    signal triggered()

    function _tick() {
        if (countdownTimer._remainingTime > 0) {
            countdownTimer._remainingTime = countdownTimer._remainingTime - 1000
        } else {
            countdownTimer.triggered()
            // stop() leaves the binding of "running" in place: the count only
            // starts again when "running" goes false and back to true.
            countdownTimer._tickTimer.stop()
        }
    }

    // The first tick replaces the counter's binding with a plain value, so a
    // new total is taken over here.
    onTotalTimeChanged: {
        if (countdownTimer.totalTime !== countdownTimer._remainingTime)
            countdownTimer._remainingTime = countdownTimer.totalTime
    }
}
