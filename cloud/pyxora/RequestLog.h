#pragma once

#include "cloud/pyxora/PYXC_HttpRequestWorker.h"

#include <QMap>
#include <QNetworkReply>
#include <QString>

// The debug lines of the analytics link's requests. Secrets never reach
// them: reply headers that carry credentials are masked, and a caller hides
// a secret of its own (the upload token) from its texts first.
namespace PyxoraCloud {

// "<tag> -> Error ErrorType: ... ErrorText: ... HttpResponseCode: ...
// ResponseHeaders: ..."
void logRequestError(const char *tag, const PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                     const QString &error_str);

// The headers with the values of credential-bearing ones replaced.
QMap<QString, QString> loggableHeaders(QMap<QString, QString> headers);

// The text with the secret masked ("***"): as the value of a "token=" query
// parameter in any of its forms (as it is, percent-encoded, as Qt prints a
// URL), and anywhere else when it is at least minimumMaskedLength long; and
// whatever else a "token=" parameter holds.
inline constexpr qsizetype minimumMaskedLength = 8;
QString withoutSecret(QString text, const QString &secret);

} // namespace PyxoraCloud
