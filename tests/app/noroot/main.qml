import QtQuick

// A main document whose root object cannot be created.
Window {
    noSuchProperty: 1
}
