/*
 * Sorts a posting's outcome in a fixed order: a network error returns first, then a reply whose
 * result list was not set, and only after both checks are the entries turned into maps.
 */
#include "backend/db/rest/toResults.h"

#include "backend/db/BackendLog.h"

#include <QNetworkReply>

namespace db::rest {

Db::AddResult toResults(const char *operation, const bcloud::PXC_Post_incoming_invoice_200_response &reply,
                        int errorType, int httpStatus, const QString &errorText)
{
    if (errorType != QNetworkReply::NoError) {
        qCWarning(lcBackend).noquote() << operation << errorType << errorText;
        // The number goes in first and the text last, so a percent sign in the error text is never
        // taken for a place marker.
        return std::unexpected(QStringLiteral("(%1) %2").arg(errorType).arg(errorText));
    }
    // A list that is set but empty passes and gives an empty success; an unset one with status 200
    // gives "(399) ... (HTTP 200)".
    if (!reply.is_results_Set()) {
        const int type = QNetworkReply::ProtocolFailure;
        const QString text = QStringLiteral("The cloud's reply holds no readable results (HTTP %1)").arg(httpStatus);
        qCWarning(lcBackend).noquote() << operation << type << text;
        return std::unexpected(QStringLiteral("(%1) %2").arg(type).arg(text));
    }
    QList<QVariantMap> results;
    const auto entries = reply.getResults();
    results.reserve(entries.size());
    for (const bcloud::PXC_ResponseWrapper &entry : entries) {
        const bcloud::PXC_Response response = entry.getResponse();
        // Both texts go into one arg call, so a "%2" within the cloud's message stays as it is.
        QVariantMap result{
            {QStringLiteral("responseID"), response.getCode()},
            {QStringLiteral("responseMessage"), QStringLiteral("%1 %2").arg(response.getMessage(), entry.getSourceId())},
        };
        // The record the answer is for: the handler pairs answers with
        // records by it, whatever their order or number.
        if (entry.is_source_id_Set() && !entry.getSourceId().isEmpty())
            result.insert(QStringLiteral("sourceID"), entry.getSourceId());
        results << result;
    }
    return results;
}

} // namespace db::rest
