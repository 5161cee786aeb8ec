#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QNetworkAccessManager>

namespace exchange {

// A network access manager whose every reply is held to the same limits
// (BoundedReply, aborting on a breach), for a client that makes its
// requests in many places.
class BoundedAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit BoundedAccessManager(ReplyLimits limits, QObject *parent = nullptr);

    ReplyLimits limits() const { return m_limits; }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
    ReplyLimits m_limits;
};

} // namespace exchange
