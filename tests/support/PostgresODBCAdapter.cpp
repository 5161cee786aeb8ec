/*
 * Rewrites statements with named placeholders and bracketed names into the question-mark form, and
 * binds values to them by position. prepareQuery() stores the positions of the names under the
 * rewritten text; bindValue() and boundValue() look them up again through query.lastQuery(), so
 * the query has to be prepared with the text that prepareQuery() returned before a value is bound.
 * One mutex guards the hooks and the map of positions; the hooks are copied under it and called
 * after it is let go.
 */
#include "tests/support/PostgresODBCAdapter.h"

#include <QRegularExpression>

namespace tvtest {

PostgresODBCAdapter::PostgresODBCAdapter(QString driverHead)
    : m_driverHead(std::move(driverHead))
{
}

void PostgresODBCAdapter::failPreparing(const QString &fragment)
{
    const QMutexLocker lock(&m_mutex);
    m_failPreparing = fragment;
}

void PostgresODBCAdapter::setOnPrepare(std::function<void(const QString &)> onPrepare)
{
    const QMutexLocker lock(&m_mutex);
    m_onPrepare = std::move(onPrepare);
}

void PostgresODBCAdapter::setOnBind(OnBind onBind)
{
    const QMutexLocker lock(&m_mutex);
    m_onBind = std::move(onBind);
}

QString PostgresODBCAdapter::prepareQuery(const QString &statement)
{
    std::function<void(const QString &)> onPrepare;
    {
        // QSqlQuery::prepare() refuses an empty statement.
        const QMutexLocker lock(&m_mutex);
        // The fragment is looked for in the statement as the caller wrote it, before brackets and
        // placeholders are rewritten. An empty fragment turns the failure off.
        if (!m_failPreparing.isEmpty() && statement.contains(m_failPreparing))
            return {};
        onPrepare = m_onPrepare;
    }
    // Outside the lock: the callback may wait for another thread.
    if (onPrepare)
        onPrepare(statement);

    static const QRegularExpression bracketed(QStringLiteral(R"(\[([^\]]+)\])"));
    static const QRegularExpression placeholder(QStringLiteral(R"(:([A-Za-z_][A-Za-z0-9_]*))"));

    QString rewritten = statement;
    rewritten.replace(bracketed, QStringLiteral("\"\\1\""));

    // For "f(:a, :b, :a)" the text becomes "f(?, ?, ?)" and the map holds ":a" at 0 and 2 and ":b"
    // at 1. The keys keep their colon, so a lookup has to pass it too.
    QHash<QString, QList<int>> positions;
    QString positional;
    qsizetype last = 0;
    int index = 0;
    for (auto it = placeholder.globalMatch(rewritten); it.hasNext();) {
        const auto match = it.next();
        positional += QStringView(rewritten).mid(last, match.capturedStart() - last);
        positional += QLatin1Char('?');
        positions[match.captured(0)].append(index++);
        last = match.capturedEnd();
    }
    positional += QStringView(rewritten).mid(last);

    const QMutexLocker lock(&m_mutex);
    m_positions.insert(positional, positions);
    return positional;
}

QList<int> PostgresODBCAdapter::positions(const QString &rewritten, const QString &placeholder) const
{
    const QMutexLocker lock(&m_mutex);
    // An unknown statement or name gives an empty list, which bindValue() and boundValue() treat
    // as fatal.
    return m_positions.value(rewritten).value(placeholder);
}

void PostgresODBCAdapter::bindValue(QSqlQuery &query, const QString &placeholder, const QVariant &value,
                                    QSql::ParamType type)
{
    OnBind onBind;
    {
        const QMutexLocker lock(&m_mutex);
        onBind = m_onBind;
    }
    // Outside the lock, as the prepare callback.
    if (onBind)
        onBind(query.lastQuery(), placeholder, value);
    const QList<int> at = positions(query.lastQuery(), placeholder);
    // A misspelt placeholder would otherwise leave its parameter unbound and
    // let the test pass on a default: it ends the test run instead.
    if (at.isEmpty())
        qFatal("PostgresODBCAdapter: placeholder %s is not in the statement %s", qPrintable(placeholder),
               qPrintable(query.lastQuery()));
    // A name used several times has one question mark per use, and the value goes to each of them.
    for (int position : at)
        query.bindValue(position, value, type);
}

void PostgresODBCAdapter::bindOutParameter(QSqlQuery &query, const QString &placeholder, int size)
{
    // The null characters make room for the result: the length of the bound string is the size
    // asked for.
    bindValue(query, placeholder, QString(size, QChar(u'\0')), QSql::Out);
}

QString PostgresODBCAdapter::boundValue(QSqlQuery &query, const QString &placeholder)
{
    const QList<int> at = positions(query.lastQuery(), placeholder);
    if (at.isEmpty())
        qFatal("PostgresODBCAdapter: placeholder %s is not in the statement %s", qPrintable(placeholder),
               qPrintable(query.lastQuery()));
    // For a name used more than once, the first position is the one read.
    return query.boundValue(at.first()).toString();
}

QString PostgresODBCAdapter::name()
{
    return QStringLiteral("postgres");
}

QString PostgresODBCAdapter::driver()
{
    return m_driverHead;
}

} // namespace tvtest
