#pragma once

#include <QString>

class QNetworkReply;
class QUrl;

// Writes a debug line, headed by `label`, for each step of the reply: sent,
// upload and download progress, data available, finished with its HTTP
// status and network error. The lines end with the reply. The error text
// of a failed reply is logged without the request's query, which may carry
// a password. Returns the reply.
QNetworkReply *traceReply(QNetworkReply *reply, const QString &label);

// `text` with every mention of `url`'s query removed, the URL's other parts
// kept: what may be logged of an error text Qt built from the request.
QString withoutUrlQuery(QString text, const QUrl &url);
