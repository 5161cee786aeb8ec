#pragma once

#include <QByteArray>
#include <QNetworkReply>

// A finished HTTP 200 reply with a given body, announced from the event
// loop as a real reply would be.
class CannedReply : public QNetworkReply
{
public:
    CannedReply(const QNetworkRequest &request, const QByteArray &body, QObject *parent);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void abort() override {}

protected:
    qint64 readData(char *data, qint64 maxSize) override;

private:
    QByteArray m_body;
    qsizetype m_offset = 0;
};
