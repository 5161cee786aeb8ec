/*
 * Scripts a FakeHttpServer with the paths and replies of the Fred cloud. setDrugs() and
 * setVendors() turn each entry of a JSON object into a standing GET reply, gets() counts requests
 * in the server's log, and the fixture functions load recorded replies from the Qt resources.
 */
#include "tests/support/FakeFredCloud.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace tvtest {

FakeFredCloud::FakeFredCloud(QObject *parent)
    : FakeHttpServer(parent)
{
}

QString FakeFredCloud::drugPath(const QString &barcode)
{
    return QStringLiteral("/tpi/v1.2/Drugs/Barcode/") + barcode;
}

QString FakeFredCloud::vendorPath(const QString &code)
{
    return QStringLiteral("/tpi/v1.2/Vendors/code/") + code;
}

namespace {
QByteArray jsonBody(const QJsonValue &value)
{
    // Arrays are tested first because toObject() would turn one into an empty object. A plain
    // string or number does come out as {}.
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}
} // namespace

void FakeFredCloud::setDrugs(const QJsonObject &byBarcode)
{
    // A later call replaces the replies of the barcodes it names and leaves the others standing.
    for (auto it = byBarcode.begin(); it != byBarcode.end(); ++it)
        setStanding("GET", drugPath(it.key()), Reply{.body = jsonBody(it.value())});
}

void FakeFredCloud::setVendors(const QJsonObject &byCode)
{
    for (auto it = byCode.begin(); it != byCode.end(); ++it)
        setStanding("GET", vendorPath(it.key()), Reply{.body = jsonBody(it.value())});
}

int FakeFredCloud::gets(const QString &path) const
{
    // Counted from the recorded requests, so clearRequests() also sets this back to zero.
    const auto all = requests();
    return int(std::count_if(all.begin(), all.end(), [&path](const Request &request) {
        return request.method == "GET" && request.path == path;
    }));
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
    // "patients_full" is looked up in frednxt/, while "frednxtoffice/orders_mixed" is used with
    // the folder it names.
    const QString folder = name.contains(QLatin1Char('/')) ? QString() : QStringLiteral("frednxt/");
    QFile file(QStringLiteral(":/tvtest/%1%2.json").arg(folder, name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

FakeHttpServer::Reply FakeFredCloud::fixtureReply(const QString &name)
{
    // An unknown name still gives a reply, with an empty body.
    return Reply{.body = fixture(name)};
}

} // namespace tvtest
