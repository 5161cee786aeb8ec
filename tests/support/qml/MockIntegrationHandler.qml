import QtQml

// The integration handler's analytics reports; the test emits them.
QtObject {
    signal fileTransferStatusUpdate(int status, string dispenseName, string fileType)
}
