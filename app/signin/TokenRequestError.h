#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

class QNetworkReply;

// Why a token request of the portal sign-in failed. It travels with the
// tokens in PortalOAuth::granted and reaches QML as an error code and text.
struct TokenRequestError {
    enum Kind : int {
        None = 0,
        Transport = 1, // no readable error body: transport failure, or an HTTP error without body
        Server = 2,    // a 5xx error, or a reply of a form nobody expects
        Client = 3,    // a 4xx error
    };

    int kind = None;
    QString message;

    // Describes a failed reply from its body (the portal's {"error": {"code",
    // "message"}} form, possibly wrapped in one pair of quotes), or from its
    // status and Qt's error text when there is no body; a reply that passed
    // its deadline or cap as a transport failure naming the limit.
    static TokenRequestError fromReply(QNetworkReply *reply);
    // The same from what the reply carried.
    static TokenRequestError fromBody(QByteArray body, int httpStatus, const QString &errorString);

    friend bool operator==(const TokenRequestError &, const TokenRequestError &) = default;
};

Q_DECLARE_METATYPE(TokenRequestError)
