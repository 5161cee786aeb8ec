/*
 * Polls one window of scripts and joins them with their patients and stock items. The scripts come
 * first, because the ids in them decide what the two later queries ask for; those ids are gathered
 * into sets, fetched in chunks into maps keyed by id, and looked up again when the items are
 * built. Each step hands its result on by value or as an error, and the first error ends the poll.
 * The only state kept between polls is a counter that numbers the script queries.
 */
#include "partners/z/getScriptsJob.h"

#include "integration/records/IntegrationItem.h"
#include "integration/records/partnerTime.h"
#include "partners/z/queryArray.h"

#include <QDebug>
#include <QJsonObject>
#include <QNetworkRequestFactory>

#include <atomic>

namespace zapi {

namespace {

const QString scriptPath = QStringLiteral("/Api/Script/Query");
const QString dispenseInfoPath = QStringLiteral("/Api/Client/DispenseInfo");
const QString stockPath = QStringLiteral("/Api/Stock/Query");
// Has no place for fractions or an offset: "1980-02-01T00:00:00" parses, while the same text with
// ".000" after it gives an invalid date. Only the date of birth is read with it.
const QString dateFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss");

// Runs on across polls, so every script query of the process has its own number in the trace,
// starting at #1.
std::atomic<int> scriptQueries{0};

void log(const QString &line)
{
    // Without noquote() QDebug would wrap the line in quotes and escape characters in it.
    qInfo().noquote() << line;
}

// The elements of the ids' answers, by their "id"; a later element with the
// same id replaces an earlier one.
QCoro::Task<std::expected<QMap<QString, QVariantMap>, QNetworkReply::NetworkError>>
fetchById(QString path, QString key, QSet<QString> ids, QNetworkRequestFactory *factory,
          QNetworkAccessManager *manager)
{
    QMap<QString, QVariantMap> byId;
    // The requests go out one after another, each awaited before the next: 2500 ids take three.
    for (const QStringList &chunk : chunked(QStringList(ids.cbegin(), ids.cend()), idsPerRequest)) {
        const auto answer = co_await queryArray(factory, manager, path, repeatedQuery(key, chunk));
        // One failed chunk gives up the whole map, so a caller never joins against part of the
        // records and takes the rest for absent.
        if (!answer)
            co_return std::unexpected(answer.error().error);
        for (const QJsonValue &element : *answer) {
            const QVariantMap map = element.toObject().toVariantMap();
            // The id is keyed as text, so a JSON number 42 is found under "42", the same form
            // text() gives the ids in the scripts.
            byId.insert(map.value(QStringLiteral("id")).toString(), map);
        }
    }
    co_return byId;
}

// An absent key reads as an empty string, so callers can copy optional fields without checking for
// them.
QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1StringView(key)).toString();
}

} // namespace

// The window is taken by value because the coroutine outlives the call that starts it; the factory
// and manager are plain pointers and must stay alive until it finishes.
QCoro::Task<IntegrationApi::ScriptsResult> getScriptsJob(QDateTime from, QDateTime to,
                                                         QNetworkRequestFactory *factory,
                                                         QNetworkAccessManager *manager)
{
    const QString label = QStringLiteral("zapi::getScriptsJob(%1, %2)").arg(from.toString(), to.toString());
    log(label + QStringLiteral("    START"));
    if (!from.isValid()) {
        log(label + QStringLiteral("    FAILED: Invalid fromDate"));
        co_return std::monostate{};
    }

    const auto scripts = co_await fetchScripts(from, to, factory, manager);
    if (!scripts) {
        qDebug() << "Script Error:" << scripts.error();
        co_return tip::DeactivateResult{};
    }
    log(label + QStringLiteral("    Found %1 script(s)").arg(scripts->size()));
    // Returning here spares the two further queries, which would have no ids to ask for.
    if (scripts->isEmpty()) {
        log(label + QStringLiteral("    COMPLETE"));
        co_return tip::ScriptsCompleteResult{};
    }

    // Both sets have the same type, so swapping the two names would still compile and send stock
    // ids to the patient query.
    const auto [stockIds, patientIds] = collectScriptKeys(*scripts);
    const auto patients = co_await fetchDispenseInfo(patientIds, factory, manager);
    if (!patients) {
        qDebug() << "Patient Error:" << patients.error();
        co_return tip::DeactivateResult{};
    }
    const auto stock = co_await fetchStock(stockIds, factory, manager);
    if (!stock) {
        qDebug() << "Stock Error:" << stock.error();
        co_return tip::DeactivateResult{};
    }

    // The items are raw pointers, made only after the last await and the last early return, so no
    // failure path has any to delete.
    QList<IntegrationItem *> items = makeScriptItems(*scripts, *patients, *stock);
    log(label + QStringLiteral("    COMPLETE"));
    co_return tip::ScriptsCompleteResult{std::move(items)};
}

QCoro::Task<std::expected<QList<QVariant>, QNetworkReply::NetworkError>>
fetchScripts(QDateTime from, QDateTime to, QNetworkRequestFactory *factory, QNetworkAccessManager *manager)
{
    QUrlQuery query;
    // The timed poll's window ends now: it asks for what changed since the
    // window's start. An older window asks by dispensing date.
    if (to.date() == QDate::currentDate()) {
        // No upper bound is sent here, unlike the dated query below: a window from 09:00 to 09:05
        // today sends only the 09:00.
        query.addQueryItem(QStringLiteral("FromLastModified"), queryDateTime(from));
    } else {
        query.addQueryItem(QStringLiteral("DispensedDateFrom"), queryDateTime(from));
        query.addQueryItem(QStringLiteral("DispensedDateTo"), queryDateTime(to));
    }
    const QString traceLabel = QStringLiteral("fetchScripts #%1:").arg(++scriptQueries);
    const auto answer = co_await queryArray(factory, manager, scriptPath, query, traceLabel);
    if (!answer)
        co_return std::unexpected(answer.error().error);
    co_return answer->toVariantList();
}

QCoro::Task<std::expected<QMap<QString, QVariantMap>, QNetworkReply::NetworkError>>
fetchDispenseInfo(QSet<QString> patientIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager)
{
    // The ids go out as "ClientIDs" but are matched on the "id" of the answer, which has to equal
    // the scripts' "patientID" for the join to work.
    co_return co_await fetchById(dispenseInfoPath, QStringLiteral("ClientIDs"), std::move(patientIds), factory,
                                 manager);
}

QCoro::Task<std::expected<QMap<QString, QVariantMap>, QNetworkReply::NetworkError>>
fetchStock(QSet<QString> stockIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager)
{
    co_return co_await fetchById(stockPath, QStringLiteral("StockID"), std::move(stockIds), factory, manager);
}

std::pair<QSet<QString>, QSet<QString>> collectScriptKeys(const QList<QVariant> &scripts)
{
    // Sets, so ten scripts for one patient ask for that patient once.
    std::pair<QSet<QString>, QSet<QString>> keys;
    for (const QVariant &script : scripts) {
        const QVariantMap map = script.toMap();
        keys.first.insert(text(map, "drugDispensedID"));
        keys.second.insert(text(map, "patientID"));
    }
    return keys;
}

QList<IntegrationItem *> makeScriptItems(const QList<QVariant> &scripts, const QMap<QString, QVariantMap> &patients,
                                         const QMap<QString, QVariantMap> &stock)
{
    QList<IntegrationItem *> items;
    items.reserve(scripts.size());
    for (const QVariant &value : scripts) {
        const QVariantMap script = value.toMap();
        const QVariantMap doctor = script.value(QStringLiteral("prescribedDoctor")).toMap();
        const QVariantMap pharmacist = script.value(QStringLiteral("dispensedPharmacist")).toMap();
        const QVariantMap patient = patients.value(text(script, "patientID"));
        const QVariantMap stockItem = stock.value(text(script, "drugDispensedID"));

        const QString sexCode = text(patient, "sex");
        const QString sex = sexCode == QLatin1String("M")   ? QStringLiteral("Male")
                            : sexCode == QLatin1String("F") ? QStringLiteral("Female")
                                                            : QString();
        // Ten digits of card number, then the patient's position on the card.
        const QString medicare = text(patient, "medicareNo");
        // For example, quantity 30 with isReg24 set and repeatNo 5 gives 30 * 6 = 180; a missing
        // repeatNo reads as 0 and leaves 30.
        double quantity = script.value(QStringLiteral("quantity")).toDouble();
        // A regulation 24 script supplies the original and every repeat at once.
        if (script.value(QStringLiteral("isReg24")).toBool())
            quantity *= script.value(QStringLiteral("repeatNo")).toInt() + 1;
        // The server writes times with fractions of a second beyond what the
        // register keeps, and with an offset: the seconds are kept as
        // written, and the offset, which is the pharmacy's own where the
        // server keeps its clock, takes the time to the pharmacy's clock
        // where it is not.
        const QDateTime dispensed = partnertime::fromIsoToTheSecond(text(script, "dispensedDate"));

        // The arguments go by position and most are strings, so the empty ones hold places and a
        // swapped pair would compile unnoticed. A medicareNo of "12345678901" is split into
        // "1234567890" and "1".
        auto *item = new IntegrationItem(
            QStringLiteral("zID-") + text(script, "id"), text(patient, "firstName"), text(patient, "surname"),
            QDateTime::fromString(text(patient, "dateOfBirth"), dateFormat).date(), sex, text(patient, "homeAddress"),
            text(patient, "homeSuburb"), text(patient, "homePostCode"), text(patient, "homeState"),
            text(patient, "email"), text(patient, "phoneNumber"), text(patient, "mobileNumber"), medicare.left(10),
            medicare.right(1), text(doctor, "firstName"), text(doctor, "surname"), QString(),
            text(doctor, "prescriberNo"), QString(), QString(), text(doctor, "address"), text(doctor, "suburb"),
            QString(), text(doctor, "postCode"), text(doctor, "phoneNumber"), text(doctor, "email"),
            text(pharmacist, "firstName"), text(pharmacist, "surname"), text(pharmacist, "registrationNo"), QString(),
            QDate(), QString(), QString(), QString(), QString(), 2, dispensed, text(stockItem, "name"),
            text(script, "tpp"), quantity, text(script, "scriptNo"));
        item->setIsOwing(script.value(QStringLiteral("isOwing")).toBool());
        item->setIsDeferred(script.value(QStringLiteral("isDeferred")).toBool());
        // A script without an "active" field reads as false here and so is marked deleted.
        item->setIsDeleted(!script.value(QStringLiteral("active")).toBool());
        item->setProductName(text(stockItem, "name"));
        // The match is exact and case-sensitive; any other code, or none, leaves the flag false.
        item->setIsS8(text(script, "scheduleCode") == QLatin1String("S8"));
        items.append(item);
    }
    return items;
}

} // namespace zapi
