#include "integration/handler/PollLog.h"

#include <QDebug>

namespace polllog {

namespace {

// How many source ids a log line names before it only counts the rest.
constexpr qsizetype idsNamed = 20;

} // namespace

void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

QString namedIds(const QStringList &ids)
{
    QString named = ids.mid(0, idsNamed).join(QStringLiteral(", "));
    if (ids.size() > idsNamed)
        named += QStringLiteral(" and %1 more").arg(ids.size() - idsNamed);
    return named;
}

} // namespace polllog
