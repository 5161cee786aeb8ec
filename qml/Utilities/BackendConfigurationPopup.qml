import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "../Items" as Items

// The choice of the register backend: the cloud after the portal sign-in,
// or a local SQL Server by address and port. The view model decides and
// calls; this only shows its state and hands it the user's input.
Dialog {
    id: dialog

    property BackendConfigurationPopupViewModel viewModel: BackendConfigurationPopupViewModel {
        onAccepted: dialog.close()
        onUserSelectedBackendChanged: dialog._selectTabOf(dialog.viewModel.userSelectedBackend)
    }

    // A text field with room at its right end for a control of its own.
    component TextField2: TextField {
        id: textFieldRoot

        property Component trailingComponent: null

        rightPadding: textFieldRoot.leftPadding + trailingComponentLoader.width

        Loader {
            id: trailingComponentLoader
            objectName: "trailingComponentLoader"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            anchors.rightMargin: textFieldRoot.rightPadding - trailingComponentLoader.width
            active: textFieldRoot.trailingComponent !== null
            visible: textFieldRoot.trailingComponent !== null
            asynchronous: true
            sourceComponent: textFieldRoot.trailingComponent
        }
    }

    function _selectTabOf(backendCode) {
        let index = -1
        for (let i = 0; i < backendTabBar.count; ++i) {
            if (backendTabBar.itemAt(i).backendCode === backendCode) { // qmllint disable missing-property
                index = i
                break
            }
        }
        backendTabBar.currentIndex = index
    }

    modal: true
    title: ""
    standardButtons: Dialog.NoButton

    onOpened: dialog.viewModel.aboutToOpen()

    Item {
        implicitWidth: 500
        implicitHeight: contentColumn.implicitHeight

        ColumnLayout {
            id: contentColumn
            anchors.fill: parent

            RowLayout {
                Layout.bottomMargin: 14 - contentColumn.spacing
                spacing: 20

                Label {
                    text: "Configure Backend"
                    font.pointSize: 16
                    font.weight: Font.DemiBold
                }

                Item {
                    Layout.fillWidth: true
                }
            }

            Label {
                text: "Choose a Backend:"
                font.pointSize: 11
            }

            TabBar {
                id: backendTabBar
                objectName: "backendTabBar"
                Layout.fillWidth: true
                implicitWidth: 500
                font.capitalization: Font.MixedCase

                onCurrentItemChanged: {
                    if (backendTabBar.currentItem)
                        dialog.viewModel.userSelectedBackend = backendTabBar.currentItem.backendCode // qmllint disable missing-property
                }

                TabButton {
                    objectName: "cloudTab"
                    readonly property string backendCode: "px.restapi"
                    text: "Cloud"
                }

                TabButton {
                    objectName: "localTab"
                    readonly property string backendCode: "px.mssql"
                    text: "Local"
                }
            }

            SwipeView {
                id: swipeView
                objectName: "swipeView"
                Layout.fillWidth: true
                Layout.topMargin: 12
                clip: true
                interactive: false
                currentIndex: backendTabBar.currentIndex

                Item {
                    id: cloudPage
                    objectName: "cloudPage"
                    implicitWidth: setUpPage.implicitWidth
                    implicitHeight: setUpPage.implicitHeight

                    ColumnLayout {
                        id: setUpPage
                        anchors.fill: parent

                        Pane {
                            id: savedConnectionPane
                            objectName: "savedConnectionPane"
                            Layout.fillWidth: true
                            Layout.preferredHeight: dialog.viewModel.portalAuthorized
                                                    ? currentConnBox.implicitHeight + savedConnectionPane.topPadding + savedConnectionPane.bottomPadding
                                                    : 0
                            clip: true
                            enabled: dialog.viewModel.portalAuthorized

                            Behavior on Layout.preferredHeight { NumberAnimation {} }

                            background: Rectangle {
                                border.width: 1
                                border.color: "#3daee9"
                                color: "#cbe2ef"
                                radius: 6
                            }

                            RowLayout {
                                id: currentConnBox
                                objectName: "currentConnBox"
                                anchors.fill: parent

                                Label {
                                    objectName: "savedConnectionLabel"
                                    Layout.fillWidth: true
                                    Layout.rightMargin: 30
                                    font.pointSize: 11
                                    font.capitalization: Font.MixedCase
                                    text: dialog.viewModel.cloudWasLastActivated ? "Current saved connection"
                                                                                 : "Previously saved connection"
                                }

                                Button {
                                    objectName: "reactivateButton"
                                    action: dialog.viewModel.actionReactivation
                                    text: "Reactivate"
                                    visible: !dialog.viewModel.cloudWasLastActivated
                                    font.pointSize: 11
                                    font.capitalization: Font.MixedCase
                                }

                                Button {
                                    id: disconnectButton
                                    objectName: "disconnectButton"
                                    action: dialog.viewModel.actionForget
                                    text: "Disconnect"
                                    font.pointSize: 11
                                    font.capitalization: Font.MixedCase
                                    ToolTip.text: "Delete saved access token"
                                    ToolTip.visible: disconnectButton.hovered
                                    ToolTip.delay: 400
                                }
                            }
                        }

                        Pane {
                            objectName: "signInPane"
                            Layout.fillWidth: true
                            enabled: !dialog.viewModel.portalAuthorized
                            background: Item {}

                            ColumnLayout {
                                anchors.fill: parent

                                Label {
                                    Layout.fillWidth: true
                                    Layout.bottomMargin: 8
                                    text: "Step 1: Authorize this application in your web browser"
                                    color: "#7B7E7E"
                                    font.pointSize: 10.5
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                }

                                Button {
                                    objectName: "openBrowserButton"
                                    action: dialog.viewModel.actionAuthorizeWithBrowser
                                    text: "Open Browser"
                                    font.capitalization: Font.MixedCase
                                }

                                Label {
                                    Layout.fillWidth: true
                                    Layout.topMargin: 24
                                    Layout.bottomMargin: 8
                                    text: "Step 2: Paste code provided by Portal"
                                    color: "#7B7E7E"
                                    font.pointSize: 10.5
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                }

                                GridLayout {
                                    Layout.fillWidth: true
                                    columns: 2

                                    Label {
                                        text: "Portal Code:"
                                        font.pointSize: 11
                                    }

                                    TextField2 {
                                        id: oauthCode
                                        objectName: "oauthCode"
                                        Layout.fillWidth: true
                                        selectByMouse: true
                                        trailingComponent: pasteComponent

                                        onTextChanged: dialog.viewModel.portalOAuthCode = oauthCode.text

                                        // Lets the view model empty the field.
                                        Binding {
                                            target: oauthCode
                                            property: "text"
                                            value: dialog.viewModel.portalOAuthCode
                                        }

                                        // Tells the view model whether the whole code is hexadecimal.
                                        TextField {
                                            id: codeValidator
                                            objectName: "codeValidator"
                                            visible: false
                                            validator: RegularExpressionValidator {
                                                regularExpression: /[0-9A-Fa-f]+/
                                            }
                                            onAcceptableInputChanged: dialog.viewModel.codeLooksAcceptable = codeValidator.acceptableInput

                                            Binding {
                                                target: codeValidator
                                                property: "text"
                                                value: dialog.viewModel.portalOAuthCode
                                            }
                                        }
                                    }
                                }

                                Items.ErrorText { // qmllint disable required
                                    objectName: "portalErrorText"
                                    Layout.fillWidth: true
                                    text: dialog.viewModel.portalLinkingErrorText
                                    visible: dialog.viewModel.portalLinkingErrorText.length > 0
                                }

                                Item {
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                }
                            }
                        }
                    }
                }

                Item {
                    id: localPage
                    objectName: "localPage"
                    implicitWidth: 440
                    implicitHeight: 240
                    enabled: dialog.viewModel.dbTestingConnection === 0

                    ColumnLayout {
                        anchors.fill: parent

                        Label {
                            Layout.fillWidth: true
                            Layout.bottomMargin: 8
                            text: "Input Server Details:"
                            color: "#7B7E7E"
                            font.pointSize: 10.5
                            font.bold: true
                            wrapMode: Text.Wrap
                        }

                        GridLayout {
                            Layout.fillWidth: true
                            columns: 2
                            columnSpacing: 30
                            rowSpacing: 15

                            Label {
                                text: "IP Address:"
                                font.pointSize: 11
                            }

                            TextField {
                                id: ipAddressField
                                objectName: "ipAddressField"
                                Layout.fillWidth: true
                                selectByMouse: true
                                text: dialog.viewModel.dbIpAddressText
                                onTextEdited: dialog.viewModel.dbIpAddressText = ipAddressField.text
                            }

                            Label {
                                text: "Port:"
                                font.pointSize: 11
                            }

                            TextField {
                                id: portField
                                objectName: "portField"
                                Layout.fillWidth: true
                                selectByMouse: true
                                text: dialog.viewModel.dbPortText
                                validator: IntValidator {
                                    bottom: 0
                                    top: 65535
                                }
                                onTextEdited: dialog.viewModel.dbPortText = portField.text
                            }
                        }

                        Items.ErrorText { // qmllint disable required
                            objectName: "dbErrorText"
                            Layout.fillWidth: true
                            text: dialog.viewModel.dbErrorText
                            detail: dialog.viewModel.dbErrorDetail
                            visible: dialog.viewModel.dbErrorText.length > 0
                        }

                        Item {
                            Layout.fillHeight: true
                            implicitWidth: 1
                        }
                    }

                    Binding {
                        target: dialog.viewModel
                        property: "dbPortLooksAcceptable"
                        value: portField.acceptableInput
                    }
                }
            }
        }
    }

    footer: Item {
        implicitWidth: customButtonBox.implicitWidth
        implicitHeight: customButtonBox.implicitHeight + 8

        RowLayout {
            id: customButtonBox
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.bottomMargin: 8

            Item {
                Layout.fillWidth: true
            }

            Button {
                objectName: "activateButton"
                Layout.fillHeight: true
                action: dialog.viewModel.actionActivation
                text: "Activate"
                font.capitalization: Font.MixedCase
            }
        }
    }

    Component {
        id: pasteComponent

        RoundButton {
            id: pasteControlId
            objectName: "pasteButton"
            flat: true
            text: "Paste"
            font.capitalization: Font.MixedCase
            enabled: oauthCode.canPaste // qmllint disable unqualified

            // qmllint disable unqualified
            onClicked: {
                oauthCode.clear()
                oauthCode.paste()
                oauthCode.text = oauthCode.text.trim()
            }
            // qmllint enable unqualified

            contentItem: Label {
                text: pasteControlId.text
                font: pasteControlId.font
                color: "#7B7E7E"
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                opacity: pasteControlId.enabled ? 1.0 : 0.3
            }
        }
    }
}
