/*
 * Logs the course of a network reply while keeping the request's query out of the error text.
 * traceReply only attaches handlers, so each line is written when the reply emits the matching
 * signal, not during the call. On a failure the finished handler passes the error text through
 * withoutUrlQuery.
 */
#include "partners/z/traceReply.h"

#include <QDebug>
#include <QNetworkReply>
#include <QUrl>

QString withoutUrlQuery(QString text, const QUrl &url)
{
    if (!url.hasQuery())
        return text;
    // Whole URLs are replaced first, while they still match; the loop after this one catches a
    // query standing apart from its URL.
    const QUrl bare = url.adjusted(QUrl::RemoveQuery);
    for (const QUrl::ComponentFormattingOptions format :
         {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded), QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
          QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)}) {
        text.replace(url.toString(format), bare.toString(format));
        // The display form leaves out a password in the URL's user part, so it can differ from
        // toString().
        text.replace(url.toDisplayString(format), bare.toDisplayString(format));
    }
    // Whatever form the URL took, its query text no longer appears.
    for (const QUrl::ComponentFormattingOptions format :
         {QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded), QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
          QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)}) {
        const QString query = url.query(format);
        // An empty query must be skipped, or the first replace would strip every question mark
        // from the text. The form with the question mark goes first, so that none is left behind.
        if (!query.isEmpty())
            text.replace(QLatin1Char('?') + query, QString()).replace(query, QString());
    }
    return text;
}

QNetworkReply *traceReply(QNetworkReply *reply, const QString &label)
{
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [label] { qDebug().noquote() << label << "Request has been sent to the server"; });
    // Qt gives a total of -1 when the size is unknown.
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [label](qint64 sent, qint64 total) {
        qDebug().noquote() << label << "Upload progress:" << sent << "/" << total;
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [label](qint64 received, qint64 total) {
        qDebug().noquote() << label << "Download progress:" << received << "/" << total;
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [label] { qDebug().noquote() << label << "Data available to read"; });
    // With the reply as context object, the handler is disconnected when the reply is destroyed,
    // so the captured pointer is not used after that.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, label] {
        // Reads 0 when no HTTP response arrived, since the attribute is then unset.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        const QString text =
            error == QNetworkReply::NoError ? QString() : withoutUrlQuery(reply->errorString(), reply->url());
        qDebug().noquote() << label << "Reply finished. HTTP" << status << ":" << error << text;
    });
    return reply;
}
