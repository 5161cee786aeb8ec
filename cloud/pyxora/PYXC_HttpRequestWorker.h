#pragma once

#include "cloud/runtime/HttpFileElement.h"
#include "cloud/runtime/HttpRequestInput.h"
#include "cloud/runtime/HttpRequestWorker.h"

namespace PyxoraCloud {

using PYXC_HttpFileElement = restruntime::HttpFileElement;
using PYXC_HttpRequestInput = restruntime::HttpRequestInput;

// The analytics client's request worker: its time-out bounds the whole
// exchange from the start, and progress does not restart it - an upload
// that has not finished within the limit is cut off.
class PYXC_HttpRequestWorker : public restruntime::HttpRequestWorker
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PYXC_HttpRequestWorker(QObject *parent = nullptr, QNetworkAccessManager *manager = nullptr)
        : restruntime::HttpRequestWorker(TimeoutPolicy::WholeExchange, parent, manager)
    {
    }
};

} // namespace PyxoraCloud
