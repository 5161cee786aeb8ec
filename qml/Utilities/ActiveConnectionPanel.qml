import QtQuick

// Stands in for the backend connection panel until its content exists.
Item {
}
