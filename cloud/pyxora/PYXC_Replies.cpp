/*
 * Converts the raw end of an exchange into what the API classes emit: an error text, a truth value
 * or a list of upload entries.
 */
#include "cloud/pyxora/PYXC_Replies.h"

#include "cloud/pyxora/PYXC_Helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>

namespace PyxoraCloud {

QString errorText(const restruntime::HttpRequestWorker *worker)
{
    if (worker->error_type == QNetworkReply::NoError)
        return worker->error_str;
    // Both texts go in through one arg call, so a "%2" inside the error text stays as it is.
    return QStringLiteral("%1, %2").arg(worker->error_str, QString::fromUtf8(worker->response));
}

bool truthOf(const QString &text)
{
    bool value = false;
    fromStringValue(text, value);
    return value;
}

QList<PYXC_LastEtlQueue_inner> latestUploadsOf(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Bytes after a zero byte would make fromJson reject the whole text, and the list would come
    // out empty.
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes.truncate(zero);
    QList<PYXC_LastEtlQueue_inner> entries;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return entries;
    const QJsonArray array = document.array();
    for (const QJsonValue &element : array) {
        PYXC_LastEtlQueue_inner entry;
        // Other elements leave a default entry, so positions match the reply: [5, {}] gives two
        // entries.
        if (element.isObject())
            entry.fromJsonObject(element.toObject());
        entries.append(entry);
    }
    return entries;
}

void registerMetaTypes()
{
    qRegisterMetaType<PYXC_LoginResponse>();
    qRegisterMetaType<PYXC_LastEtlQueue_inner>();
    qRegisterMetaType<QList<PYXC_LastEtlQueue_inner>>();
}

} // namespace PyxoraCloud
