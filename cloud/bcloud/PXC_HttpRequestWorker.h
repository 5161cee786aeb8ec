#pragma once

#include "cloud/runtime/HttpFileElement.h"
#include "cloud/runtime/HttpRequestInput.h"
#include "cloud/runtime/HttpRequestWorker.h"

namespace bcloud {

using PXC_HttpFileElement = restruntime::HttpFileElement;
using PXC_HttpRequestInput = restruntime::HttpRequestInput;

// The integration client's request worker: its time-out bounds every pause
// of an exchange, and is restarted whenever the request or the reply moves.
class PXC_HttpRequestWorker : public restruntime::HttpRequestWorker
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PXC_HttpRequestWorker(QObject *parent = nullptr, QNetworkAccessManager *manager = nullptr)
        : restruntime::HttpRequestWorker(TimeoutPolicy::RestartOnProgress, parent, manager)
    {
    }
};

} // namespace bcloud
