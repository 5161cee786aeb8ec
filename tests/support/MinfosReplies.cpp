/*
 * Builds the SOAP replies of a fake Minfos service from plain records. A handler reads the wanted
 * codes or keys from the request body, picks the matching records, writes them as XML and wraps
 * them in an envelope. Handlers hold their own copies of the records, so they may outlive the
 * lists they were made from. Apart from failingAt(), which counts requests, they keep no state
 * between calls. Child elements are written in alphabetical order, the default order of .NET data
 * contracts; a new field has to go in its alphabetical place.
 */
#include "tests/support/MinfosReplies.h"

#include "tests/support/SoapXml.h"

#include <QSet>

#include <atomic>
#include <memory>

namespace tvtest {

namespace {

// Only the text is escaped; the name goes in as it is. The prefix "a" is declared on the result
// element that entityReply() or legacyRecordsReply() writes, so this output is valid only inside
// one of those.
QByteArray element(const QByteArray &name, const QString &text)
{
    return "<a:" + name + '>' + text.toHtmlEscaped().toUtf8() + "</a:" + name + '>';
}

QByteArray optionalElement(const QByteArray &name, const QString &text)
{
    return text.isEmpty() ? QByteArray() : element(name, text);
}

QByteArray boolean(bool value)
{
    return value ? "true" : "false";
}

// A reply of one of the entity services: `items` inside the result element
// of `operation`, in the data-contract namespace of `entity`.
FakeSoapServer::Reply entityReply(const QByteArray &operation, const QByteArray &entity, const QByteArray &items)
{
    // The operation names both wrappers: GetScripts gives GetScriptsResponse around
    // GetScriptsResult. The entity only completes the namespace and need not be the name of the
    // item elements.
    return FakeSoapServer::envelope('<' + operation + "Response xmlns=\"http://tempuri.org/\"><" + operation
                                    + "Result xmlns:a=\"http://schemas.datacontract.org/2004/07/"
                                      "NuPro.Midas.Services.EntityServices."
                                    + entity + "\">" + items + "</" + operation + "Result></" + operation
                                    + "Response>");
}

// The service of a pharmacy that has these records, answering with those
// whose code a request names.
template<typename Record, typename Writer>
FakeSoapServer::Handler catalogue(const QList<Record> &records, const QByteArray &operation, const QByteArray &entity,
                                  Writer writer)
{
    // The captures are copies, because the handler runs long after the arguments are gone.
    return [records, operation, entity, writer](const FakeSoapServer::Request &request) {
        const QList<int> asked = requestedNumbers(request);
        // As a set, a code asked twice still yields its record once. With records 1, 2 and 3, a
        // request for 3, 1, 3 gets 1 and then 3; codes without a record are passed over silently.
        const QSet<int> wanted(asked.cbegin(), asked.cend());
        QByteArray items;
        for (const Record &record : records)
            if (wanted.contains(record.code))
                items += writer(record);
        return entityReply(operation, entity, items);
    };
}

// Zero is written like any other number, whereas optionalElement() leaves an empty text out.
QByteArray number(const QByteArray &name, int value)
{
    return element(name, QString::number(value));
}

} // namespace

FakeSoapServer::Reply legacyRecordsReply(const QList<std::optional<LegacyFields>> &records)
{
    QByteArray content;
    for (const auto &fields : records) {
        // An unset optional differs from a set but empty list, which still gets a Fields element
        // with nothing in it.
        if (!fields) {
            content += "<a:Record/>";
            continue;
        }
        content += "<a:Record><a:Fields>";
        // Uses element(), not optionalElement(), so a field with an empty value is still sent,
        // with an empty Value.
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
        // The pair holds the set first, but ConceptCode is written first to keep the alphabetical
        // order.
        for (const auto &[set, conceptCode] : product.references)
            content += "<a:AMTReference>" + element("ConceptCode", conceptCode) + element("ReferenceSet", set)
                + "</a:AMTReference>";
        content += "</a:AMTReferences>" + element("Code", QString::number(product.code))
            + element("DrugSchedule", QString::number(product.drugSchedule))
            + element("Mnpn", QString::number(product.mnpn)) + element("Name", product.name)
            + element("QuantityPerPackage", QString::number(product.quantityPerPackage)) + "</a:Product>";
    }
    return entityReply(operation, "Product", content);
}

FakeSoapServer::Handler productCatalogue(const QList<FakeProduct> &products, bool byMnpn)
{
    // byMnpn decides both which number is compared and which operation the reply names. Several
    // products may share an MNPN, and then all of them are returned.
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

FakeSoapServer::Handler legacyTables(const QHash<QString, LegacyTable> &tables)
{
    return [tables](const FakeSoapServer::Request &request) {
        // An unknown table name gives a default LegacyTable without records, so the reply is empty
        // rather than an error.
        const LegacyTable table = tables.value(requestedTable(request));
        // Names and values are parallel lists, with the fields of the begin key first and then the
        // same fields of the end key. With names A, B, A, B and range field B, keyIndex is 1 and
        // keySize is 2, so the begin value is at 1 and the end value at 3.
        const QStringList names = elementTexts(request.body, u"Name");
        const QStringList values = requestedKeyValues(request);
        const qsizetype keyIndex = names.indexOf(table.rangeField);
        const qsizetype keySize = names.size() / 2;
        QList<std::optional<LegacyFields>> found;
        for (const LegacyFields &fields : table.records) {
            // A request whose key lacks the range field is not filtered and gets all the table's
            // records. Requiring the index to lie in the first half makes keyIndex + keySize point
            // into the end key; a single name gives keySize 0 and so no filtering.
            if (!table.rangeField.isEmpty() && keyIndex >= 0 && keyIndex < keySize) {
                QString value;
                // The first field of that name with a non-null text wins. A record without the
                // field keeps a null value, which is no number and sorts as text before any
                // non-empty begin key, so it drops out unless the begin key is empty.
                for (const auto &[name, text] : fields)
                    if (name == table.rangeField && value.isNull())
                        value = table.keyOf ? table.keyOf(text) : text;
                const QString begin = values.value(keyIndex);
                const QString end = values.value(keyIndex + keySize);
                bool numbers[3] = {};
                const qint64 asNumbers[3] = {value.toLongLong(&numbers[0]), begin.toLongLong(&numbers[1]),
                                             end.toLongLong(&numbers[2])};
                // Both ends are included. Comparing as numbers matters for keys of different
                // length: 9 lies between 1 and 10 as a number, but as text "9" sorts after "10".
                // Dates written yyyy-MM-dd do not parse as numbers, and their text order is their
                // date order.
                const bool inRange = numbers[0] && numbers[1] && numbers[2]
                    ? asNumbers[1] <= asNumbers[0] && asNumbers[0] <= asNumbers[2]
                    : begin <= value && value <= end;
                if (!inRange)
                    continue;
            }
            found << fields;
        }
        bool counted = false;
        // The limit applies after the range filter, so it counts matching records only. A missing
        // or unreadable MaximumCount leaves counted false and a negative one is ignored, so
        // neither limits anything; 0 empties the reply.
        const int maximumCount = elementTexts(request.body, u"MaximumCount").value(0).toInt(&counted);
        if (counted && maximumCount >= 0 && found.size() > maximumCount)
            found.resize(maximumCount);
        return legacyRecordsReply(found);
    };
}

QString requestedTable(const FakeSoapServer::Request &request)
{
    // value(0) gives an empty string when the request has no Table element, which legacyTables()
    // then looks up like any other name.
    return elementTexts(request.body, u"Table").value(0);
}

QStringList requestedKeyValues(const FakeSoapServer::Request &request)
{
    return elementTexts(request.body, u"Value");
}

FakeSoapServer::Reply scriptCodesReply(const QList<int> &codes)
{
    QByteArray items;
    for (const int code : codes)
        items += "<a:ScriptIdentifier>" + number("Code", code) + number("Tag", 1) + "</a:ScriptIdentifier>";
    // "Script" chooses the namespace here, although the items are ScriptIdentifier elements.
    return entityReply("SearchForScriptsByDispenseDate", "Script", items);
}

FakeSoapServer::Handler scriptCatalogue(const QList<FakeScript> &scripts)
{
    // The explicit return type makes the lambda return a finished array even where Qt's string
    // builder turns + into an expression that refers to temporaries. Dates are passed on as text,
    // so a test must write them the way the service would.
    return catalogue(scripts, "GetScripts", "Script", [](const FakeScript &script) -> QByteArray {
        return "<a:Script>" + number("Code", script.code) + number("CustomerCode", script.customerCode)
            + optionalElement("Description", script.description)
            + optionalElement("DispensedDate", script.dispensedDate)
            + number("DispensedQuantity", script.dispensedQuantity) + "<a:IsDeferred>" + boolean(script.isDeferred)
            + "</a:IsDeferred><a:IsDeleted>" + boolean(script.isDeleted) + "</a:IsDeleted><a:IsOwing>"
            + boolean(script.isOwing) + "</a:IsOwing>" + number("Mnpn", script.mnpn)
            + optionalElement("PbsCode", script.pbsCode) + number("PharmacistCode", script.pharmacistCode)
            + number("PrescriberCode", script.prescriberCode) + number("ProductCode", script.productCode)
            + optionalElement("ScriptNumber", script.scriptNumber) + "</a:Script>";
    });
}

FakeSoapServer::Handler customerCatalogue(const QList<FakeCustomer> &customers)
{
    // The Address element is always sent, even when all its parts are empty and left out.
    return catalogue(customers, "GetCustomers", "Customer", [](const FakeCustomer &customer) -> QByteArray {
        return "<a:Customer><a:Address>" + optionalElement("PostCode", customer.postCode)
            + optionalElement("State", customer.state) + optionalElement("Street", customer.street)
            + optionalElement("Town", customer.town) + "</a:Address>" + number("Code", customer.code)
            + optionalElement("DateOfBirth", customer.dateOfBirth) + optionalElement("Email", customer.email)
            + optionalElement("FirstName", customer.firstName) + optionalElement("HomePhone", customer.homePhone)
            + optionalElement("LastName", customer.lastName)
            + optionalElement("MedicareCardNumber", customer.medicareCardNumber)
            + optionalElement("MobilePhone", customer.mobilePhone) + optionalElement("Sex", customer.sex)
            + "</a:Customer>";
    });
}

FakeSoapServer::Handler prescriberCatalogue(const QList<FakePrescriber> &prescribers)
{
    return catalogue(prescribers, "GetPrescribers", "Prescriber", [](const FakePrescriber &prescriber) -> QByteArray {
        return "<a:Prescriber><a:Address>" + optionalElement("Line1", prescriber.line1)
            + optionalElement("Line2", prescriber.line2) + optionalElement("PostCode", prescriber.postCode)
            + optionalElement("Town", prescriber.town) + "</a:Address>" + number("Code", prescriber.code)
            + optionalElement("Email", prescriber.email) + optionalElement("FullName", prescriber.fullName)
            + optionalElement("PrescriberNumber", prescriber.prescriberNumber)
            + optionalElement("WorkPhone", prescriber.workPhone) + "</a:Prescriber>";
    });
}

FakeSoapServer::Handler pharmacistCatalogue(const QList<FakePharmacist> &pharmacists)
{
    return catalogue(pharmacists, "GetPharmacists", "Pharmacist", [](const FakePharmacist &pharmacist) -> QByteArray {
        return "<a:Pharmacist>" + number("Code", pharmacist.code) + optionalElement("FullName", pharmacist.fullName)
            + optionalElement("RegistrationNumber", pharmacist.registrationNumber) + "</a:Pharmacist>";
    });
}

FakeSoapServer::Handler failingAt(int nth, const FakeSoapServer::Reply &reply, FakeSoapServer::Handler handler,
                                  std::function<bool(const FakeSoapServer::Request &)> counts)
{
    // Copies of the returned handler share this counter, so the nth request is counted across all
    // of them. It is atomic so that calls from several threads lose no count.
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](const FakeSoapServer::Request &request) {
        // The counter moves only when the request counts, as && skips the increment otherwise.
        // With nth 2, the first counted request goes to the handler, the second gets the reply,
        // and later ones go to the handler again.
        return (!counts || counts(request)) && ++*count == nth ? reply : handler(request);
    };
}

QList<int> requestedNumbers(const FakeSoapServer::Request &request)
{
    QList<int> numbers;
    // Order and duplicates are kept. A text that is no number becomes 0 and would match a record
    // whose code was left at its default 0.
    for (const QString &text : elementTexts(request.body, u"int"))
        numbers << text.toInt();
    return numbers;
}

} // namespace tvtest
