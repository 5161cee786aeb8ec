import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15
import "../Items" as Items

// What the configuration popup shows: the choice of the backend, the cloud's
// saved connection and sign-in, and the local server's address and port,
// over the popup's view model.
Item {
    id: form

    required property BackendConfigurationPopupViewModel viewModel

    // Until the tabs show the view model's choice, a tab becoming current
    // as they are made is not the user's choice.
    property bool _tabsShown: false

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

    // The tab of a backend becomes current; none when no tab is of it.
    function selectTabOf(backendCode) {
        let index = -1
        for (let i = 0; i < backendTabBar.count; ++i) {
            if (backendTabBar.itemAt(i).backendCode === backendCode) { // qmllint disable missing-property
                index = i
                break
            }
        }
        backendTabBar.currentIndex = index
    }

    Component.onCompleted: {
        // With no choice yet the first tab stands, as it did for a popup
        // made with the page.
        if (form.viewModel.userSelectedBackend.length > 0)
            form.selectTabOf(form.viewModel.userSelectedBackend)
        form._tabsShown = true
        if (backendTabBar.currentItem)
            form.viewModel.userSelectedBackend = backendTabBar.currentItem.backendCode // qmllint disable missing-property
    }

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
                    form.viewModel.userSelectedBackend = backendTabBar.currentItem.backendCode // qmllint disable missing-property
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
                        Layout.preferredHeight: form.viewModel.portalAuthorized
                                                ? currentConnBox.implicitHeight + savedConnectionPane.topPadding + savedConnectionPane.bottomPadding
                                                : 0
                        clip: true
                        enabled: form.viewModel.portalAuthorized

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
                                text: form.viewModel.cloudWasLastActivated ? "Current saved connection"
                                                                             : "Previously saved connection"
                            }

                            Button {
                                objectName: "reactivateButton"
                                action: form.viewModel.actionReactivation
                                text: "Reactivate"
                                visible: !form.viewModel.cloudWasLastActivated
                                font.pointSize: 11
                                font.capitalization: Font.MixedCase
                            }

                            Button {
                                id: disconnectButton
                                objectName: "disconnectButton"
                                action: form.viewModel.actionForget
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
                        enabled: !form.viewModel.portalAuthorized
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
                                action: form.viewModel.actionAuthorizeWithBrowser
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

                                    onTextChanged: form.viewModel.portalOAuthCode = oauthCode.text

                                    // Lets the view model empty the field.
                                    Binding {
                                        target: oauthCode
                                        property: "text"
                                        value: form.viewModel.portalOAuthCode
                                    }

                                    // Tells the view model whether the whole code is hexadecimal.
                                    TextField {
                                        id: codeValidator
                                        objectName: "codeValidator"
                                        visible: false
                                        validator: RegularExpressionValidator {
                                            regularExpression: /[0-9A-Fa-f]+/
                                        }
                                        onAcceptableInputChanged: form.viewModel.codeLooksAcceptable = codeValidator.acceptableInput

                                        Binding {
                                            target: codeValidator
                                            property: "text"
                                            value: form.viewModel.portalOAuthCode
                                        }
                                    }
                                }
                            }

                            Items.ErrorText { // qmllint disable required
                                objectName: "portalErrorText"
                                Layout.fillWidth: true
                                text: form.viewModel.portalLinkingErrorText
                                visible: form.viewModel.portalLinkingErrorText.length > 0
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
                enabled: form.viewModel.dbTestingConnection === 0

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
                            text: form.viewModel.dbIpAddressText
                            onTextEdited: form.viewModel.dbIpAddressText = ipAddressField.text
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
                            text: form.viewModel.dbPortText
                            validator: IntValidator {
                                bottom: 0
                                top: 65535
                            }
                            onTextEdited: form.viewModel.dbPortText = portField.text
                        }
                    }

                    Items.ErrorText { // qmllint disable required
                        objectName: "dbErrorText"
                        Layout.fillWidth: true
                        text: form.viewModel.dbErrorText
                        detail: form.viewModel.dbErrorDetail
                        visible: form.viewModel.dbErrorText.length > 0
                    }

                    Item {
                        Layout.fillHeight: true
                        implicitWidth: 1
                    }
                }

                Binding {
                    target: form.viewModel
                    property: "dbPortLooksAcceptable"
                    value: portField.acceptableInput
                }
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
