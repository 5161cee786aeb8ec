/*
 * Checks the body of one reply and turns its scripts into new records. read() decides whether the
 * body counts as a page; the caller then hands the page's object to records(), which passes each
 * array entry to toIntegrationItem(). Nothing is refused after read(): missing fields fall back to
 * defaults such as empty text, zero or false.
 */
#include "partners/compounddirect/ScriptPage.h"

#include "integration/records/IntegrationItem.h"
#include "integration/records/partnerTime.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The whole text must fit the format: "1980-02-05" gives a date, while an empty text or one with a
// time after the date gives an invalid one.
QDate partnerDate(const QJsonValue &value)
{
    return QDate::fromString(value.toString(), u"yyyy-MM-dd", 1900);
}

} // namespace

std::optional<ScriptPage> ScriptPage::read(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A body without its scripts ({"message": "rate limited"}) is no page,
    // and a token that is not text cannot say whether more pages follow:
    // either, read as a last empty page, would end the window early.
    if (!object.value(QStringLiteral("scripts")).isArray())
        return std::nullopt;
    const QJsonValue token = object.value(QStringLiteral("nextToken"));
    if (!token.isUndefined() && !token.isNull() && !token.isString())
        return std::nullopt;
    // An absent or null token becomes empty text here, which is the sign for getScripts() to stop
    // asking for pages.
    return ScriptPage{object, token.toString()};
}

// The records have no parent, so whoever takes the list must delete them, as getScripts() does
// when a later page fails. An entry that is not an object still gives a record, built from an
// empty object.
QList<IntegrationItem *> ScriptPage::records(const QJsonObject &page)
{
    QList<IntegrationItem *> items;
    const QJsonArray scripts = page.value(QStringLiteral("scripts")).toArray();
    items.reserve(scripts.size());
    for (const QJsonValue &script : scripts)
        items.append(toIntegrationItem(script.toObject()));
    return items;
}

IntegrationItem *ScriptPage::toIntegrationItem(const QJsonObject &script)
{
    const QJsonObject patient = script.value(QStringLiteral("patient")).toObject();
    const QJsonObject doctor = script.value(QStringLiteral("prescribedDoctor")).toObject();
    const QJsonObject pharmacist = script.value(QStringLiteral("dispensingPharmacist")).toObject();
    // toString() does not convert: a postcode sent as the number 3000 reads as empty text, while
    // "3000" comes through.
    auto text = [](const QJsonObject &object, const char *key) { return object.value(QLatin1String(key)).toString(); };

    const QString sex = text(patient, "sex");
    const QString patientSex = sex == u"M" ? QStringLiteral("Male") : sex == u"F" ? QStringLiteral("Female") : QString();
    // Cut by position below: "12345678901" gives "1234567890" and, as a separate argument, its
    // last character "1".
    const QString medicare = text(patient, "medicareNo");

    // Arguments go by position and most are texts, so two swapped ones would still compile; keep
    // the order in step with the constructor. An id of 42 becomes "compDirect-42", and a missing
    // one counts as 0.
    auto item = new IntegrationItem(
        QStringLiteral("compDirect-") + QString::number(script.value(QStringLiteral("id")).toInteger()),
        text(patient, "firstName"), text(patient, "surname"), partnerDate(patient.value(QStringLiteral("dateOfBirth"))),
        patientSex, text(patient, "homeAddress"), text(patient, "homeSuburb"), text(patient, "homePostCode"),
        text(patient, "homeState"), text(patient, "email"), text(patient, "phoneNumber"), text(patient, "mobileNumber"),
        medicare.left(10), medicare.right(1), text(doctor, "firstName"), text(doctor, "surname"), QString(),
        text(doctor, "prescriberNo"), QString(), QString(), text(doctor, "address"), text(doctor, "suburb"), QString(),
        text(doctor, "postCode"), text(doctor, "mobileNumber"), text(doctor, "email"), text(pharmacist, "firstName"),
        text(pharmacist, "surname"), text(pharmacist, "ahpra"), text(pharmacist, "sex"),
        partnerDate(pharmacist.value(QStringLiteral("dateOfBirth"))), text(pharmacist, "workEmail"),
        text(pharmacist, "homePhone"), text(pharmacist, "workMobile"), text(pharmacist, "workPhone"), 2,
        partnertime::fromIso(text(script, "dispensedDate")), text(script, "drugDispensedName"),
        QString(), script.value(QStringLiteral("quantity")).toDouble(0),
        QString::number(script.value(QStringLiteral("scriptNo")).toInteger()));
    // A JSON true is needed to set these flags; a missing key, 1 or "true" reads as false.
    item->setIsOwing(script.value(QStringLiteral("isOwing")).toBool(false));
    item->setIsDeferred(script.value(QStringLiteral("isDeferred")).toBool(false));
    item->setIsDeleted(false);
    item->setIsS8(script.value(QStringLiteral("s8")).toBool(false));
    item->setProductName(text(script, "drugDispensedName"));
    return item;
}
