import QtQuick
import QtQuick.Effects

// An image's shape drawn in one flat colour. The image only feeds the effect;
// it is rasterised at the item's size so vector images stay sharp.
Item {
    id: root

    required property string source
    required property color color

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    Image {
        id: image
        anchors.fill: parent
        fillMode: Image.Stretch
        source: root.source
        sourceSize.width: root.width
        sourceSize.height: root.height
        visible: false
    }

    MultiEffect {
        anchors.fill: parent
        source: image
        brightness: 1.0
        colorization: 1.0
        colorizationColor: root.color
    }
}
