import QtQuick.Controls

// Stands in for the settings dialog until its content exists; the window
// opens it like the finished one.
Dialog {
}
