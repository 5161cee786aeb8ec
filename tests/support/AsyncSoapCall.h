#pragma once

#include "tests/support/Await.h"

#include <KDSoapClient/KDSoapMessage.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tvtest {

// Everything one generated SOAP client reports about an asynchronous call:
// the order of its signals ("done", "error", "soapError"), the response of
// the Done signal, the fault of the Error signal and the method soapError
// names. Connected before the call is made; disconnected when it goes.
template<typename Service, typename Response>
class AsyncSoapCall
{
public:
    AsyncSoapCall(Service &service, void (Service::*done)(const Response &),
                  void (Service::*error)(const KDSoapMessage &))
    {
        QObject::connect(&service, done, &m_context, [this](const Response &parameters) {
            order << QStringLiteral("done");
            response = parameters;
        });
        QObject::connect(&service, error, &m_context, [this](const KDSoapMessage &message) {
            order << QStringLiteral("error");
            fault = message;
        });
        QObject::connect(&service, &Service::soapError, &m_context,
                         [this](const QString &name, const KDSoapMessage &) {
                             order << QStringLiteral("soapError");
                             method = name;
                         });
    }

    // Until the call ended, either way (bounded): a success ends with Done,
    // a failure with soapError.
    bool waitForEnd()
    {
        return waitUntil([this] { return order.contains(QStringLiteral("done")) || order.contains(QStringLiteral("soapError")); });
    }

    QStringList order;
    std::optional<Response> response;
    KDSoapMessage fault;
    QString method;

private:
    QObject m_context;
};

} // namespace tvtest
