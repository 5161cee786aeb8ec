#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringView>

namespace FredDispensePlus {

// Headers whose values are credentials: the Fred access key, the
// API-management key, bearer tokens and cookies. Their values never reach a
// log line; the name stays, the value reads "<hidden>".
bool isSecretHeader(QByteArrayView name);
bool isSecretHeader(QStringView name);

inline const QString hiddenValue = QStringLiteral("<hidden>");

// A copy of a header map for logging, secret values replaced.
QMap<QString, QString> withSecretsHidden(const QMap<QString, QString> &headers);

} // namespace FredDispensePlus
