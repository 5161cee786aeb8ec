import QtQuick.Controls

// Stands in for the backend configuration popup until its content exists.
Popup {
}
