#pragma once

#include "minfos/soap/SoapConnection.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/SoapXml.h"

#include <QtTest/QTest>

#include <chrono>
#include <memory>

namespace tvtest {

// A generated Minfos client pointed at the fake service's path, with an
// account and a time-out a loaded machine never runs into unless a test
// asks for a short one.
template<typename Service>
std::unique_ptr<Service> minfosClient(const FakeSoapServer &server, QStringView path,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    Minfos::SoapConnection connection{.baseUrl = server.baseUrl(), .user = QStringLiteral("user"),
                                      .password = QStringLiteral("secret"), .timeout = timeout};
    return connection.create<Service>(path);
}

// The one request the service received; an empty one (and a warning) when
// there were none or several.
inline FakeSoapServer::Request onlyRequest(const FakeSoapServer &server)
{
    const auto requests = server.requests();
    if (requests.size() != 1)
        qWarning("expected one request, got %d", int(requests.size()));
    return requests.value(0);
}

// A check of the one request the service received: its path, SOAPAction,
// and body against the golden file of that name. Fails the running test
// where it differs.
inline void compareOnlyRequest(const FakeSoapServer &server, const QByteArray &path, const QByteArray &soapAction,
                               const QString &golden)
{
    const auto sent = onlyRequest(server);
    QCOMPARE(sent.path, path);
    QCOMPARE(sent.soapAction, soapAction);
    QCOMPARE(canonicalSoapBody(sent.body), canonicalXml(minfosFixture(golden)));
}

} // namespace tvtest
