#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

class QByteArray;
class QNetworkAccessManager;

namespace px {

// Where the cloud register backend of one server group lives, as the maker's
// configuration service publishes it. Every text is empty when the document
// leaves it out or gives something other than a string.
struct BackendProfile {
    // The portal's sign-in settings. Not checked here: an "oauth" object
    // with missing keys gives empty texts.
    struct OAuth {
        QString accessTokenUrl;
        QString authorizationUrl;
        QString clientId;
        QString redirectUrl;
        QString scope;

        friend bool operator==(const OAuth &, const OAuth &) = default;
    };

    QString serverGroup; // as the document spells it
    QString profileId;
    QString applicationGatewayUrl;
    QString apiGatewayV1Url; // the cloud data API; derived from the gateways when not given
    QString integrationRpcUrl;
    QString portalUrl;
    QString branticUrl;
    std::optional<OAuth> oauth; // absent unless the document gives an object

    // One entry of the document's "backendProfiles" array.
    static BackendProfile fromJson(const QJsonObject &profile);

    friend bool operator==(const BackendProfile &, const BackendProfile &) = default;
};

// The profile of serverGroup (compared without regard to letter case; the
// first match wins) from a profiles document, or "Invalid JSON" /
// "ServerGroup not found".
std::expected<BackendProfile, QString> selectBackendProfile(const QByteArray &document, const QString &serverGroup);

// The profile's addresses that receive the program's secrets or are opened
// in the browser (the token endpoint, the sign-in page, the cloud register,
// the analytics service and the message-bus websocket) must be https (wss
// for the websocket); their plain forms are accepted only for this computer
// (localhost, 127.0.0.0/8, ::1). The first address that is neither, named
// in an error text; empty when all are acceptable. An address the document
// leaves out is not checked.
QString unsafeProfileAddress(const BackendProfile &profile);

// What one fetch of the document may take: five minutes in all and 1 MB.
inline constexpr exchange::ReplyLimits profileReplyLimits{exchange::defaultDeadline, exchange::tokenReplyCap};

// Fetches the document from one address with a plain GET through manager (a
// local file address is read the same way). A failed transfer is
// "Network error: " and Qt's text, or the limit it passed: a stalled
// transfer ends through the manager's transfer time-out, a trickled one at
// the deadline, and a document over the cap is not read. A profile with an
// unsafe address is refused with the text of unsafeProfileAddress.
QCoro::Task<std::expected<BackendProfile, QString>> fetchBackendProfile(QNetworkAccessManager *manager, QUrl url,
                                                                        QString serverGroup,
                                                                        exchange::ReplyLimits limits = profileReplyLimits);

// Tries the addresses one after another and returns the first profile found;
// when none yields one, the error of the last address tried.
QCoro::Task<std::expected<BackendProfile, QString>> loadBackendProfile(QNetworkAccessManager *manager, QList<QUrl> urls,
                                                                       QString serverGroup,
                                                                       exchange::ReplyLimits limits = profileReplyLimits);

} // namespace px
