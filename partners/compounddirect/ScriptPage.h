#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class IntegrationItem;
class QByteArray;

// One page of the tenant's script endpoint: {"scripts": [...], "nextToken":
// "..."}, the token missing or empty on the last page. It comes from the
// partner's server, so any value may be missing or of another type.
struct ScriptPage {
    QJsonObject object;
    QString nextToken;

    // The page a reply body holds; none when the body is not a JSON object,
    // has no "scripts" array, or has a "nextToken" that is neither text nor
    // null.
    static std::optional<ScriptPage> read(const QByteArray &body);
    // The records of a page's scripts, new and parentless, in array order; a
    // missing or non-array "scripts" gives none.
    static QList<IntegrationItem *> records(const QJsonObject &page);
    // One script as a new parentless record.
    static IntegrationItem *toIntegrationItem(const QJsonObject &script);
};
