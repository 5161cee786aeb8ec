import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "../Items" as Items

// The "Your Connection" card: whether a backend is configured, which one and
// whether it works, and the way to the configuration popup. It only shows
// what it is given.
Frame {
    id: root

    property bool connectionConfigured: false
    property bool connectionStatus: false
    property string connectionStatusText: "Unnamed"

    signal configureTriggered()

    component FontIcon: Rectangle {
        property alias font: fontIconTextId.font
        property alias foreground: fontIconTextId.color
        property alias text: fontIconTextId.text

        height: fontIconTextId.implicitHeight
        width: height
        radius: height / 2

        Label {
            id: fontIconTextId
            anchors.centerIn: parent
        }
    }

    topPadding: 21
    bottomPadding: 21
    leftPadding: 22
    rightPadding: 22

    background: Rectangle {
        id: bgRectId
        objectName: "panelBackground"
        radius: 6
        color: "#FDEAE7"
        border.width: 1
        border.color: "#E04F39"

        Behavior on color { ColorAnimation { duration: 1000 } }
    }

    states: [
        State {
            name: "configured"
            when: root.connectionConfigured
            PropertyChanges { actionBtn.text: "Reconfigure" }
            PropertyChanges { bgRectId.color: "#F3F4F4"; bgRectId.border.color: "#D8DCDC" }
        }
    ]

    Component {
        id: noSelectedPanelComponent

        RowLayout {
            objectName: "noSelectedPanel"
            spacing: 8

            FontIcon {
                color: "#E04F39"
                foreground: "#FFF"
                text: "!"
                font.pointSize: 11
                font.weight: Font.DemiBold
            }

            Label {
                Layout.fillWidth: true
                text: "No Configuration Set"
                color: "#E04F39"
                font.pointSize: 11
                font.bold: true
            }
        }
    }

    Component {
        id: selectedStatusPanelComponent

        RowLayout {
            id: selectedStatusPanel
            objectName: "selectedStatusPanel"

            property alias statusButtonText: selectedStatusButton.text
            property alias statusButtonState: selectedStatusButton.state

            Items.StatusButton {
                id: selectedStatusButton
                objectName: "selectedStatusButton"
                onClicked: root.configureTriggered() // qmllint disable unqualified
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        Label {
            text: "Your Connection"
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Item {
            objectName: "contentItem"
            Layout.fillWidth: true
            implicitWidth: contentLay.implicitWidth
            implicitHeight: contentLay.implicitHeight

            Behavior on implicitHeight { NumberAnimation {} }

            RowLayout {
                id: contentLay
                anchors.fill: parent

                Loader {
                    objectName: "noSelectedLoader"
                    Layout.fillWidth: true
                    active: !root.connectionConfigured
                    visible: !root.connectionConfigured
                    asynchronous: true
                    sourceComponent: noSelectedPanelComponent
                }

                Loader {
                    id: selectedLoader
                    objectName: "selectedLoader"
                    Layout.fillWidth: true
                    active: root.connectionConfigured
                    visible: root.connectionConfigured
                    asynchronous: true
                    sourceComponent: selectedStatusPanelComponent

                    onLoaded: {
                        selectedLoader.item.statusButtonText = Qt.binding(() => root.connectionStatusText)
                        selectedLoader.item.statusButtonState = Qt.binding(() => root.connectionStatus ? "active" : "inactive")
                    }
                }

                Button {
                    id: actionBtn
                    objectName: "actionButton"
                    Material.background: "#101820"
                    Material.foreground: "white"
                    text: "Configure"
                    font.pointSize: 11
                    font.weight: Font.Medium
                    font.capitalization: Font.MixedCase
                    onClicked: root.configureTriggered()
                }
            }
        }
    }
}
