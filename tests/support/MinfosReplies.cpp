#include "tests/support/MinfosReplies.h"

#include "tests/support/SoapXml.h"

#include <QSet>

namespace tvtest {

namespace {

QByteArray element(const QByteArray &name, const QString &text)
{
    return "<a:" + name + '>' + text.toHtmlEscaped().toUtf8() + "</a:" + name + '>';
}

} // namespace

FakeSoapServer::Reply legacyRecordsReply(const QList<std::optional<LegacyFields>> &records)
{
    QByteArray content;
    for (const auto &fields : records) {
        if (!fields) {
            content += "<a:Record/>";
            continue;
        }
        content += "<a:Record><a:Fields>";
        for (const auto &[name, value] : *fields)
            content += "<a:Field>" + element("Name", name) + element("Value", value) + "</a:Field>";
        content += "</a:Fields></a:Record>";
    }
    return FakeSoapServer::envelope(
        "<LegacyFindRecordsResponse xmlns=\"http://tempuri.org/\"><LegacyFindRecordsResult "
        "xmlns:a=\"http://schemas.datacontract.org/2004/07/LegacyDataAccessService.Models\"><a:Records>"
        + content + "</a:Records></LegacyFindRecordsResult></LegacyFindRecordsResponse>");
}

FakeSoapServer::Reply productsReply(const QList<FakeProduct> &products, bool byMnpn)
{
    const QByteArray operation = byMnpn ? "GetProductsByMnpns" : "GetProducts";
    QByteArray content;
    for (const FakeProduct &product : products) {
        content += "<a:Product><a:AMTReferences>";
        for (const auto &[set, conceptCode] : product.references)
            content += "<a:AMTReference>" + element("ConceptCode", conceptCode) + element("ReferenceSet", set)
                + "</a:AMTReference>";
        content += "</a:AMTReferences>" + element("Code", QString::number(product.code))
            + element("DrugSchedule", QString::number(product.drugSchedule))
            + element("Mnpn", QString::number(product.mnpn)) + element("Name", product.name)
            + element("QuantityPerPackage", QString::number(product.quantityPerPackage)) + "</a:Product>";
    }
    return FakeSoapServer::envelope(
        '<' + operation + "Response xmlns=\"http://tempuri.org/\"><" + operation
        + "Result xmlns:a=\"http://schemas.datacontract.org/2004/07/NuPro.Midas.Services.EntityServices.Product\">"
        + content + "</" + operation + "Result></" + operation + "Response>");
}

FakeSoapServer::Handler productCatalogue(const QList<FakeProduct> &products, bool byMnpn)
{
    return [products, byMnpn](const FakeSoapServer::Request &request) {
        const QList<int> asked = requestedNumbers(request);
        const QSet<int> wanted(asked.cbegin(), asked.cend());
        QList<FakeProduct> found;
        for (const FakeProduct &product : products)
            if (wanted.contains(byMnpn ? product.mnpn : product.code))
                found << product;
        return productsReply(found, byMnpn);
    };
}

QList<int> requestedNumbers(const FakeSoapServer::Request &request)
{
    QList<int> numbers;
    for (const QString &text : elementTexts(request.body, u"int"))
        numbers << text.toInt();
    return numbers;
}

} // namespace tvtest
