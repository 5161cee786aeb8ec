/*
 * Sends lines to Qt's info log and joins ids into capped lists.
 */
#include "integration/handler/PollLog.h"

#include <QDebug>

namespace polllog {

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

QString namedIds(const QStringList &ids, qsizetype named)
{
    QString text = ids.mid(0, named).join(QStringLiteral(", "));
    // With 20 named, 23 ids end in " and 3 more"; 20 add nothing.
    if (ids.size() > named)
        text += QStringLiteral(" and %1 more").arg(ids.size() - named);
    return text;
}

} // namespace polllog
