#pragma once

#include <QByteArray>
#include <QIODevice>

// A device that hands out what was fed to it and nothing more, like a socket
// whose bytes arrive in pieces.
class FeedDevice : public QIODevice
{
public:
    FeedDevice();

    void feed(const QByteArray &bytes);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray m_pending;
};
