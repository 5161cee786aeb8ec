/*
 * Rewrites statements and collects their table names by regular expressions over the raw text,
 * without parsing the SQL or keeping anything between calls but the compiled patterns.
 */
#include "partners/fred/dbf/FoxProStatement.h"

#include <QRegularExpression>

namespace dbf {

QString FoxProStatement::toSqlite(const QString &statement)
{
    static const QRegularExpression strictDate(QStringLiteral(R"(\{\^\s*(\d{4})/(\d{1,2})/(\d{1,2})\s*\})"));
    static const QRegularExpression timestamp(QStringLiteral(R"(\{ts\s*'([^']*)'\s*\})"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression isNull(QStringLiteral(R"(\bisnull\s*\(([^()]*)\))"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString sql = statement;
    QRegularExpressionMatch match;
    // A loop instead of a plain replace, because month and day need padding: {^2024/3/5} becomes
    // '2024-03-05', which compares correctly as text. The replacement holds no brace, so each turn
    // leaves one literal fewer.
    while ((match = strictDate.match(sql)).hasMatch()) {
        const QString date = QStringLiteral("'%1-%2-%3'").arg(match.captured(1), match.captured(2).rightJustified(2, QLatin1Char('0')),
                                                              match.captured(3).rightJustified(2, QLatin1Char('0')));
        sql.replace(match.capturedStart(), match.capturedLength(), date);
    }
    sql.replace(timestamp, QStringLiteral("'\\1'"));
    // The argument may hold no parentheses: isnull(a.code) becomes (a.code IS NULL), while
    // isnull(trim(x)) stays as it is.
    sql.replace(isNull, QStringLiteral("(\\1 IS NULL)"));
    return sql;
}

QStringList FoxProStatement::tableNames(const QString &statement)
{
    static const QRegularExpression table(QStringLiteral(R"(\b(?:FROM|JOIN)\s+([A-Za-z_][A-Za-z0-9_]*))"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QRegularExpressionMatch &match : table.globalMatch(statement)) {
        const QString name = match.captured(1).toLower();
        if (!names.contains(name))
            names << name;
    }
    return names;
}

} // namespace dbf
