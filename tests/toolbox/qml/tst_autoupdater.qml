import QtQuick
import QtTest
import OstrelToolbox.AutoUpdating

TestCase {
    name: "AutoUpdater"

    SignalSpy { id: states; target: AutoUpdater; signalName: "procStateChanged" }
    SignalSpy { id: updates; target: AutoUpdater; signalName: "hasUpdateChanged" }

    Instantiator {
        id: rows
        model: AutoUpdater.updateDetails
        delegate: QtObject {
            required property var data
            readonly property string version: data.version
        }
    }

    function init() {
        backend.busyChanged(false)
        backend.hasUpdateChanged(false)
        backend.forget()
        states.clear()
        updates.clear()
    }

    function test_busyWhileRunningIsOneChange() {
        backend.busyChanged(true)
        compare(AutoUpdater.procState, AutoUpdater.Running)
        backend.busyChanged(true)
        compare(states.count, 1)
        backend.busyChanged(false)
        backend.busyChanged(false)
        compare(states.count, 2)
        compare(states.signalArguments[1][0], AutoUpdater.NotRunning)
        compare(AutoUpdater.procState, AutoUpdater.NotRunning)
    }

    function test_hasUpdateSignalsOnlyChanges() {
        backend.hasUpdateChanged(false)
        compare(updates.count, 0)
        backend.hasUpdateChanged(true)
        backend.hasUpdateChanged(true)
        compare(updates.count, 1)
        verify(AutoUpdater.hasUpdate)
    }

    function test_checksDownloadWhatTheyFind() {
        AutoUpdater.checkUpdate()
        AutoUpdater.checkUpdate(AutoUpdater.createCheckOptions())
        compare(backend.checks, [true, true])
    }

    function test_launchesPassBothFlagsFalse() {
        AutoUpdater.startMaintenanceTool()
        AutoUpdater.startMaintenanceTool(AutoUpdater.createLaunchOptions())
        const none = { downloadBeforeLaunch: false, startMinimized: false }
        compare(backend.launchOptions, [none, none])
    }

    function test_theListShowsTheLastUpdates() {
        backend.offer(["1.14.0", "1.15.0"], 1234)
        compare(rows.count, 2)
        compare(rows.objectAt(1).version, "1.15.0")
        backend.offer([], 0)
        compare(rows.count, 0)
    }
}
