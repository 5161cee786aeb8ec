/*
 * Writes the JSON a fake cloud register answers with, and reads back what was posted to it.
 * postings() picks the POST requests for one kind of record out of the server's log and lists
 * their source ids; postedSourceIds() joins those lists into one.
 */
#include "tests/support/CloudRegisterReplies.h"

#include "tests/support/FakeHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace tvtest {

QByteArray registerResults(const QList<std::pair<QString, int>> &entries)
{
    QJsonArray results;
    for (const auto &[source, code] : entries)
        results.append(QJsonObject{{u"source_id"_s, source},
                                   {u"response"_s, QJsonObject{{u"code"_s, code}, {u"message"_s, u"Done"_s}}}});
    return QJsonDocument(QJsonObject{{u"code"_s, 0}, {u"message"_s, u"Processed"_s}, {u"results"_s, results}})
        .toJson(QJsonDocument::Compact);
}

QList<QStringList> postings(const FakeHttpServer &cloud, bool invoices)
{
    const QString kind = invoices ? u"invoices"_s : u"prescriptions"_s;
    const QString path = u"/v1/incoming/"_s + kind;
    QList<QStringList> posted;
    for (const FakeHttpServer::Request &request : cloud.requests()) {
        if (request.method != "POST" || request.path != path)
            continue;
        // If the body can't be decoded, its raw bytes are tried. A body without the expected array
        // gives an empty list, so the posting still has its place in the result.
        const QJsonArray entries =
            QJsonDocument::fromJson(request.decodedBody().value_or(request.body)).object().value(kind).toArray();
        QStringList sources;
        // An entry without a source id adds an empty string, which keeps positions in step with
        // the entries.
        for (const QJsonValue &entry : entries)
            sources << entry.toObject().value(u"source_id"_s).toString();
        posted << sources;
    }
    return posted;
}

QStringList postedSourceIds(const FakeHttpServer &cloud, bool invoices)
{
    QStringList sources;
    // Repeats are kept: postings of a, b and then b give a, b, b.
    for (const QStringList &posting : postings(cloud, invoices))
        sources << posting;
    return sources;
}

} // namespace tvtest
