import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A switch bound both ways to a bool property of an integration. The guard
// writes only a value that differs from the property, so the switch
// following the integration (also when it is created) writes nothing back
// and a toggle by the user is one write, which the integration stores.
Switch {
    id: partnerSwitch

    property QtObject integration: null
    property string key

    checked: partnerSwitch.integration ? partnerSwitch.integration[partnerSwitch.key] === true : false
    onCheckedChanged: {
        if (integration && checked !== integration[key])
            integration[key] = checked
    }
    Layout.alignment: Qt.AlignRight
}
