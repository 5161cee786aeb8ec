import QtQuick
import QtTest
import TvQml

// The tick is driven by hand: the real timer is given an interval it never
// reaches, and a tick is delivered only while that timer runs.
TestCase {
    id: testCase
    name: "CountdownTimer"

    Component {
        id: countdownComponent
        CountdownTimer {}
    }

    Component {
        id: spyComponent
        SignalSpy { signalName: "triggered" }
    }

    function makeCountdown(totalTime) {
        const countdown = createTemporaryObject(countdownComponent, testCase)
        if (totalTime !== undefined)
            countdown.totalTime = totalTime
        countdown._tickTimer.interval = 24 * 3600 * 1000
        const spy = createTemporaryObject(spyComponent, testCase, { target: countdown })
        return { countdown: countdown, spy: spy }
    }

    // Ticks `count` times, as a running tick timer would.
    function tick(countdown, count) {
        for (let i = 0; i < count; ++i) {
            if (countdown._tickTimer.running)
                countdown._tickTimer.triggered()
        }
    }

    function test_defaultsTriggerTwoSecondsAfterStartOnce() {
        const t = makeCountdown()
        compare(t.countdown.remainingTime, 1000)
        t.countdown.running = true
        tick(t.countdown, 1)
        compare(t.spy.count, 0)
        tick(t.countdown, 1)
        compare(t.spy.count, 1)
        tick(t.countdown, 5)
        compare(t.spy.count, 1)
    }

    function test_fourMinutesCountDownASecondAtATime() {
        const t = makeCountdown(240000)
        t.countdown.running = true
        compare(t.countdown.remainingTime, 240000)
        for (let second = 1; second <= 240; ++second) {
            tick(t.countdown, 1)
            compare(t.countdown.remainingTime, 240000 - second * 1000)
        }
        compare(t.spy.count, 0)
        tick(t.countdown, 1)
        compare(t.spy.count, 1)
    }

    function test_pauseKeepsWhatIsLeft() {
        const t = makeCountdown(240000)
        t.countdown.running = true
        tick(t.countdown, 140)
        compare(t.countdown.remainingTime, 100000)
        t.countdown.running = false
        tick(t.countdown, 10)
        compare(t.countdown.remainingTime, 100000)
        t.countdown.running = true
        tick(t.countdown, 1)
        compare(t.countdown.remainingTime, 99000)
    }

    function test_newTotalWhileCountingTakesEffectAtOnce() {
        const t = makeCountdown(240000)
        t.countdown.running = true
        tick(t.countdown, 3)
        t.countdown.totalTime = 60000
        compare(t.countdown.remainingTime, 60000)
        tick(t.countdown, 1)
        compare(t.countdown.remainingTime, 59000)
    }

    function test_afterTriggeringOnlyARestartTriggersAgain() {
        const t = makeCountdown(2000)
        t.countdown.running = true
        tick(t.countdown, 3)
        compare(t.spy.count, 1)
        tick(t.countdown, 10)
        compare(t.spy.count, 1)
        t.countdown.running = false
        t.countdown.running = true
        tick(t.countdown, 1)
        compare(t.spy.count, 2)
    }
}
