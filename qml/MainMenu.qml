import QtQuick

// Stands in for the main page until its content exists; the window loads it
// like the finished one.
Item {
}
