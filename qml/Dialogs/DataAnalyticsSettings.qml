import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../Items" as Items

// The account of the cloud analytics link and a button that asks the cloud
// for its uploads at once. Apply stores the five values and logs in; the
// outcome shows in the status icon (a refusal's reason in its tool tip) and
// enables the button. Apply and the button do nothing while a field is
// empty. The fields follow the stored values, so typed texts stay after
// Cancel until a value changes.
//
// Every row, the button included, shows without scrolling: the content is
// at least 500 by 400 and grows to its rows as far as the window allows,
// the dialog moving up over the window's header rather than off its bottom.
Dialog {
    id: dataAnalyticsSettings

    // The height the content may take inside the window.
    readonly property real _roomForContent: (Overlay.overlay ? Overlay.overlay.height : 400)
                                            - 2 * Math.max(margins, 0) - topPadding - bottomPadding
                                            - implicitHeaderHeight - implicitFooterHeight - spacing

    function isValid(): bool {
        const fields = [cloudServerField, cloudLocationKeyTextField, username, password, uploadFrequency]
        return fields.every(field => field.text.length > 0)
    }

    standardButtons: Dialog.Apply | Dialog.Cancel
    modal: true
    margins: 8

    onApplied: {
        if (!dataAnalyticsSettings.isValid() || !owner.handler)
            return
        owner.handler.setCloudParameters(cloudServerField.text, cloudLocationKeyTextField.text, username.text,
                                         password.text, parseInt(uploadFrequency.text))
    }

    // Every value belongs to the integration handler, which the program
    // publishes before the window loads; a document loaded without it shows
    // empty values instead of failing its bindings.
    QtObject {
        id: owner
        readonly property var handler: typeof IntegrationHandler === "undefined" ? null : IntegrationHandler // qmllint disable unqualified
    }

    Item {
        id: content
        implicitWidth: 500
        implicitHeight: Math.max(400, Math.min(dataAnalyticsSettings._roomForContent,
                                               titleRow.height + column.spacing + flickable.contentHeight))

        Column {
            id: column
            width: content.width
            spacing: 24

            Row {
                id: titleRow
                spacing: 20

                Label {
                    text: "Data Analytics Settings"
                    font.pointSize: 16
                }
                Items.RoundStatusIcon {
                    objectName: "cloudStatusIcon"
                    status: owner.handler?.isCloudActive ?? false
                    detail: owner.handler?.cloudLoginError ?? ""
                }
            }

            Flickable {
                id: flickable
                objectName: "scrollArea"
                width: column.width
                // What the content leaves below the title.
                height: Math.max(content.height - titleRow.height - column.spacing, 0)
                contentWidth: column.width
                contentHeight: gridLayout.height
                clip: true

                ScrollBar.vertical: ScrollBar {
                    width: 10
                    policy: ScrollBar.AlwaysOn
                }

                GridLayout {
                    id: gridLayout
                    width: flickable.contentWidth - 20
                    columns: 2
                    rowSpacing: 10
                    columnSpacing: 30

                    Label {
                        Layout.alignment: Qt.AlignRight
                        text: "Cloud Server:"
                        font.pointSize: 13
                    }
                    TextField {
                        id: cloudServerField
                        objectName: "cloudServerField"
                        Layout.fillWidth: true
                        text: owner.handler?.cloudServer ?? ""
                        selectByMouse: true
                    }

                    Label {
                        Layout.alignment: Qt.AlignRight
                        text: "Location key:"
                        font.pointSize: 13
                    }
                    TextField {
                        id: cloudLocationKeyTextField
                        objectName: "cloudLocationKeyTextField"
                        Layout.fillWidth: true
                        text: owner.handler?.cloudLocationKey ?? ""
                        selectByMouse: true
                    }

                    Label {
                        Layout.alignment: Qt.AlignRight
                        text: "Username:"
                        font.pointSize: 13
                    }
                    TextField {
                        id: username
                        objectName: "username"
                        Layout.fillWidth: true
                        text: owner.handler?.cloudUsername ?? ""
                        selectByMouse: true
                    }

                    Label {
                        Layout.alignment: Qt.AlignRight
                        text: "Password:"
                        font.pointSize: 13
                    }
                    TextField {
                        id: password
                        objectName: "password"
                        Layout.fillWidth: true
                        text: owner.handler?.cloudPassword ?? ""
                        echoMode: TextInput.Password
                        selectByMouse: true
                    }

                    Label {
                        Layout.alignment: Qt.AlignRight
                        text: "Upload Interval(Days):"
                        font.pointSize: 13
                    }
                    TextField {
                        id: uploadFrequency
                        objectName: "uploadFrequency"
                        Layout.fillWidth: true
                        text: owner.handler ? String(owner.handler.cloudUploadFrequencyDays) : ""
                        validator: IntValidator { bottom: 1 }
                        selectByMouse: false
                    }

                    Button {
                        objectName: "startUploadButton"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        text: "Start Upload Now"
                        font.capitalization: Font.MixedCase
                        enabled: owner.handler?.isCloudActive ?? false
                        onClicked: {
                            if (!dataAnalyticsSettings.isValid())
                                return
                            owner.handler.initiateManualUpload()
                            dataAnalyticsSettings.close()
                        }
                    }
                }
            }
        }
    }
}
