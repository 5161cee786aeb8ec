#include "tests/support/FakeFredCloud.h"

#include <QFile>

namespace tvtest {

FakeFredCloud::FakeFredCloud(QObject *parent)
    : FakeHttpServer(parent)
{
}

QString FakeFredCloud::address() const
{
    return baseUrl().toString();
}

QString FakeFredCloud::tpiBaseUrl() const
{
    return address() + QStringLiteral("/tpi");
}

QByteArray FakeFredCloud::fixture(const QString &name)
{
    QFile file(QStringLiteral(":/tvtest/frednxt/%1.json").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

FakeHttpServer::Reply FakeFredCloud::fixtureReply(const QString &name)
{
    return Reply{.body = fixture(name)};
}

} // namespace tvtest
