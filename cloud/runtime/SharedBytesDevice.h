#pragma once

#include <QByteArray>
#include <QIODevice>

namespace restruntime {

// A read-only, random-access device over bytes held in memory, sharing them
// rather than copying. A request body handed to the network access manager
// as a byte array (or a QBuffer) is copied whole once more before it goes
// out; read through this device it goes out in the pieces the connection
// asks for, so a posting of tens of megabytes holds its body once.
class SharedBytesDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit SharedBytesDevice(QByteArray bytes, QObject *parent = nullptr);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_bytes.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    // Read-only: nothing is ever written.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
};

} // namespace restruntime
