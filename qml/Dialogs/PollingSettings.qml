import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../Items" as Items

// The two poll intervals and the two look-back buffers. The sliders follow
// the stored values; moves reach the handler only on Save, which writes all
// four (each delay write restarts its poll timer). Every other way of
// closing drops the moves.
Dialog {
    id: pollingSettings

    standardButtons: Dialog.Save | Dialog.Cancel
    modal: true

    onAccepted: {
        const handler = owner.handler
        if (!handler)
            return
        handler.prescriptionPollDelayMillisec = prescriptionSlider.value
        handler.invoicePollDelayMillisec = invoiceSlider.value
        handler.prescriptionBufferMillisec = prescriptionBufferSlider.value
        handler.invoiceBufferMillisec = invoiceBufferSlider.value
    }
    onClosed: {
        const handler = owner.handler
        if (!handler)
            return
        prescriptionSlider.value = handler.prescriptionPollDelayMillisec
        invoiceSlider.value = handler.invoicePollDelayMillisec
        prescriptionBufferSlider.value = handler.prescriptionBufferMillisec
        invoiceBufferSlider.value = handler.invoiceBufferMillisec
    }

    // Every value belongs to the integration handler, which the program
    // publishes before the window loads; a document loaded without it shows
    // the sliders at their ends instead of failing its bindings.
    QtObject {
        id: owner
        readonly property var handler: typeof IntegrationHandler === "undefined" ? null : IntegrationHandler // qmllint disable unqualified
    }

    Item {
        implicitWidth: 440
        implicitHeight: childrenRect.height

        Column {
            spacing: 40

            Label {
                text: "Polling Settings"
                font.pointSize: 16
            }

            GridLayout {
                columns: 2
                rowSpacing: 10
                columnSpacing: 30

                Label {
                    Layout.alignment: Qt.AlignLeft
                    text: "Prescription Poll Delay"
                    font.pointSize: 13
                }
                Items.TimeText {
                    objectName: "prescriptionTimeText"
                    Layout.alignment: Qt.AlignRight
                    delay: prescriptionSlider.value
                }
                Slider {
                    id: prescriptionSlider
                    objectName: "prescriptionSlider"
                    Layout.columnSpan: 2
                    Layout.minimumWidth: 400
                    Layout.maximumWidth: 400
                    from: 60000
                    to: 3600000
                    stepSize: 5000
                    value: owner.handler?.prescriptionPollDelayMillisec ?? 0
                }

                Label {
                    Layout.alignment: Qt.AlignLeft
                    text: "Invoice Poll Delay"
                    font.pointSize: 13
                }
                Items.TimeText {
                    objectName: "invoiceTimeText"
                    Layout.alignment: Qt.AlignRight
                    delay: invoiceSlider.value
                }
                Slider {
                    id: invoiceSlider
                    objectName: "invoiceSlider"
                    Layout.columnSpan: 2
                    Layout.minimumWidth: 400
                    Layout.maximumWidth: 400
                    from: 60000
                    to: 3600000
                    stepSize: 5000
                    value: owner.handler?.invoicePollDelayMillisec ?? 0
                }

                Label {
                    Layout.alignment: Qt.AlignLeft
                    text: "Prescription Buffer"
                    font.pointSize: 13
                }
                Items.TimeText {
                    objectName: "prescriptionBufferTimeText"
                    Layout.alignment: Qt.AlignRight
                    delay: prescriptionBufferSlider.value
                }
                Slider {
                    id: prescriptionBufferSlider
                    objectName: "prescriptionBufferSlider"
                    Layout.columnSpan: 2
                    Layout.minimumWidth: 400
                    Layout.maximumWidth: 400
                    from: 0
                    to: 28800000
                    stepSize: 60000
                    value: owner.handler?.prescriptionBufferMillisec ?? 0
                }

                Label {
                    Layout.alignment: Qt.AlignLeft
                    text: "Invoice Buffer"
                    font.pointSize: 13
                }
                Items.TimeText {
                    objectName: "invoiceBufferTimeText"
                    Layout.alignment: Qt.AlignRight
                    delay: invoiceBufferSlider.value
                }
                Slider {
                    id: invoiceBufferSlider
                    objectName: "invoiceBufferSlider"
                    Layout.columnSpan: 2
                    Layout.minimumWidth: 400
                    Layout.maximumWidth: 400
                    from: 0
                    to: 28800000
                    stepSize: 60000
                    value: owner.handler?.invoiceBufferMillisec ?? 0
                }
            }
        }
    }
}
