import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Material 2.15
import QtQuick.Layouts 1.15

// The choice of the register backend: the cloud after the portal sign-in,
// or a local SQL Server by address and port. The view model decides and
// calls; this only shows its state and hands it the user's input.
Dialog {
    id: dialog

    property BackendConfigurationPopupViewModel viewModel: BackendConfigurationPopupViewModel {
        onAccepted: dialog.close()
        onUserSelectedBackendChanged: {
            if (formLoader.item)
                formLoader.item.selectTabOf(dialog.viewModel.userSelectedBackend) // qmllint disable missing-property
        }
    }

    modal: true
    title: ""
    standardButtons: Dialog.NoButton

    onOpened: dialog.viewModel.aboutToOpen()

    // What the popup shows is made the first time it opens: most starts
    // never configure the backend, and the form's types (the tabs, the
    // swipe view, the text fields) held the page back. Once made it stays,
    // with what was typed in it.
    Loader {
        id: formLoader
        objectName: "formLoader"
        active: false
    }

    onAboutToShow: {
        if (formLoader.active)
            return
        formLoader.setSource("BackendConfigurationForm.qml", { viewModel: dialog.viewModel })
        formLoader.active = true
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
}
