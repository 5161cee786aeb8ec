import QtQml

// Stands in for the backend configuration view model until it exists.
QtObject {
}
