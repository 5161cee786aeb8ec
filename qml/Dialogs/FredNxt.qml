import QtQuick.Controls

// Stands in for the partner dialog until its content exists.
Dialog {
}
