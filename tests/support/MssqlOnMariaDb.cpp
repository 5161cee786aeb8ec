/*
 * Turns SQL Server statements and connection strings into text a MariaDB server accepts, by
 * regular expressions and a small scanner, not a parser. A statement enters through statement(),
 * which calls the test's hook, records the text, may swap in a failing one, and otherwise hands it
 * to rewrite(). There the name mappings run first and then the enabled rules in a fixed order,
 * each working on the result of the one before. The test's thread and the sending threads share
 * the lists, fragments and hook, so these are touched under m_mutex.
 */
#include "tests/support/MssqlOnMariaDb.h"

#include <QRegularExpression>

namespace tvtest {

namespace {

// The outer select list: from behind its SELECT to its top-level FROM (or
// the end), with the top-level commas between its items. Bracketed names,
// parentheses and quoted text are stepped over.
struct SelectList {
    // Offsets into the scanned text, with `end` exclusive; begin stays -1 when no SELECT was
    // found. In "SELECT [A] = f(x, y), b FROM t" begin is 6, commas holds 20 and end is 24, the
    // comma inside f() being one level too deep.
    qsizetype begin = -1;
    qsizetype end = -1;
    QList<qsizetype> commas;
};

// Matches a whole word in any case, so FROM is not found inside "FROM_DATE".
bool isWordAt(const QString &text, qsizetype at, QLatin1StringView word)
{
    // The length test must come first, as sliced() may not reach past the end of the text.
    if (at + word.size() > text.size() || QStringView(text).sliced(at, word.size()).compare(word, Qt::CaseInsensitive) != 0)
        return false;
    const auto boundary = [&](qsizetype i) { return i < 0 || i >= text.size() || !(text[i].isLetterOrNumber() || text[i] == u'_'); };
    return boundary(at - 1) && boundary(at + word.size());
}

// The select list of the first SELECT at or after `from` that lies at the
// top level (`anyDepth` false) or at any depth, ending at the FROM of its
// own level, or where its parenthesis closes.
SelectList selectList(const QString &text, qsizetype from = 0, bool anyDepth = false)
{
    SelectList list;
    int depth = 0;
    int listDepth = 0;
    QChar closing;
    // The scan starts at 0 even when `from` is larger, because depth and quoting at `from` depend
    // on what stands before it. A doubled '' inside a text closes and reopens it at once, which
    // leaves the state right.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!closing.isNull()) {
            if (c == closing)
                closing = QChar();
            continue;
        }
        if (c == u'[')
            closing = u']';
        else if (c == u'\'')
            closing = u'\'';
        else if (c == u'(')
            ++depth;
        else if (c == u')') {
            // A subquery without a FROM, such as "(SELECT 1)", ends at the parenthesis that
            // encloses it.
            if (list.begin >= 0 && depth == listDepth) {
                list.end = i;
                break;
            }
            --depth;
        } else if (list.begin < 0 && i >= from && (anyDepth || depth == 0)
                   && isWordAt(text, i, QLatin1StringView("SELECT"))) {
            // 6 is the length of SELECT. The level is kept so that commas and FROMs of deeper
            // subqueries are passed over.
            list.begin = i + 6;
            listDepth = depth;
        } else if (list.begin >= 0 && depth == listDepth && c == u',')
            list.commas.append(i);
        else if (list.begin >= 0 && depth == listDepth && isWordAt(text, i, QLatin1StringView("FROM"))) {
            list.end = i;
            break;
        }
    }
    if (list.begin >= 0 && list.end < 0)
        list.end = text.size();
    return list;
}

// Rebuilds the text item by item. The white space around an item is captured and put back, so "
// [A] = x.b " becomes " x.b AS [A] " and the FROM behind it stays a separate word. An item that
// does not begin with a name and a single "=" is copied as it is, for example "CASE WHEN a = 1
// THEN 2 END".
QString aliasEqualsIn(const QString &text, const SelectList &list)
{
    // The alias in brackets or bare: "[A] = expr" and "A = expr".
    static const QRegularExpression item(
        QStringLiteral(R"(^(\s*)(?:\[([^\]]+)\]|([A-Za-z_][A-Za-z0-9_]*))\s*=(?!=)\s*(.*?)(\s*)$)"),
        QRegularExpression::DotMatchesEverythingOption);
    QString out = text.left(list.begin);
    qsizetype start = list.begin;
    QList<qsizetype> ends = list.commas;
    // With the list's end added, the last item is handled like those that end at a comma.
    ends.append(list.end);
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const QString part = text.mid(start, ends[i] - start);
        const auto match = item.match(part);
        if (match.hasMatch())
            out += match.captured(1) + match.captured(4) + QStringLiteral(" AS [")
                   + (match.hasCaptured(2) ? match.captured(2) : match.captured(3)) + QLatin1Char(']')
                   + match.captured(5);
        else
            out += part;
        if (i + 1 < ends.size())
            out += QLatin1Char(',');
        start = ends[i] + 1;
    }
    out += text.mid(list.end);
    return out;
}

QString aliasEquals(const QString &text)
{
    const SelectList list = selectList(text);
    return list.begin < 0 ? text : aliasEqualsIn(text, list);
}

// Every select list, the last first: a rewrite changes only what follows
// the start of its own list, so the lists before it stay where they were.
QString nestedAliasEquals(const QString &text)
{
    QList<qsizetype> starts;
    // Searching on from list.begin, just behind the SELECT found, keeps the loop from finding it
    // again; begin - 6 is the position of the SELECT itself.
    for (SelectList list = selectList(text, 0, true); list.begin >= 0;
         list = selectList(text, list.begin, true))
        starts.prepend(list.begin - 6);
    QString out = text;
    // The list is scanned again in `out`, since inner rewrites have moved its commas and end.
    // "SELECT [A] = (SELECT [B] = 1) FROM t" has starts 14 and 0: first the inner list becomes
    // "SELECT 1 AS [B]", then the outer one "SELECT (SELECT 1 AS [B]) AS [A]".
    for (const qsizetype start : std::as_const(starts))
        out = aliasEqualsIn(out, selectList(out, start, true));
    return out;
}

// Two passes, for a "+" before a quote and one after it. A "+" with no quote beside it stays, so
// "a + 1" is still an addition.
QString plusConcat(const QString &text)
{
    static const QRegularExpression beforeText(QStringLiteral(R"(\s*\+\s*(?='))"));
    static const QRegularExpression afterText(QStringLiteral(R"((?<=')\s*\+\s*)"));
    QString out = text;
    out.replace(beforeText, QStringLiteral(" || "));
    out.replace(afterText, QStringLiteral(" || "));
    return out;
}

// The arguments change places, because PERIOD_DIFF subtracts its second from its first: from
// '2024-01-31' to '2024-02-01' gives 202402 against 202401, so 1. An argument that holds a comma
// or parentheses does not match, and that call is left alone.
QString monthDiff(const QString &text)
{
    static const QRegularExpression dateDiff(
        QStringLiteral(R"(DATEDIFF\s*\(\s*month\s*,\s*([^,()]+?)\s*,\s*([^,()]+?)\s*\))"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(dateDiff, QStringLiteral("PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM \\2), EXTRACT(YEAR_MONTH FROM \\1))"));
    return out;
}

QString milliseconds(const QString &text)
{
    static const QRegularExpression literal(QStringLiteral(R"('(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}):(\d{3})')"));
    QString out = text;
    out.replace(literal, QStringLiteral("'\\1.\\2'"));
    return out;
}

QString topToLimit(const QString &text)
{
    static const QRegularExpression top(QStringLiteral(R"(\b(SELECT)\s+TOP\s*(?:\(\s*(\d+)\s*\)|(\d+))\s+)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto match = top.match(text);
    if (!match.hasMatch())
        return text;
    // The two spellings fill different groups: "TOP (5)" the second, "TOP 5" the third.
    const QString count = match.captured(2).isEmpty() ? match.captured(3) : match.captured(2);
    QString out = text.left(match.capturedStart()) + match.captured(1) + QLatin1Char(' ') + text.mid(match.capturedEnd());
    // A closing semicolon has to go, or LIMIT would stand behind the end of the statement: "SELECT
    // TOP (5) a FROM t;" becomes "SELECT a FROM t", then "LIMIT 5" on its own line.
    static const QRegularExpression tail(QStringLiteral(R"(\s*;?\s*$)"));
    out.remove(tail);
    return out + QStringLiteral("\nLIMIT ") + count;
}

} // namespace

// Port, rules and schema do not change after this, so they are read without the lock.
MssqlOnMariaDb::MssqlOnMariaDb(quint16 port, Rules rules, QString schema)
    : m_port(port)
    , m_rules(rules)
    , m_schema(std::move(schema))
{
}

QString MssqlOnMariaDb::connectionString(const QString &connectionString) const
{
    {
        const QMutexLocker lock(&m_mutex);
        m_connectionStrings.append(connectionString);
    }
    // A named instance ("host\INSTANCE") is SQL Server's; the stand-in has
    // one server per port. An instance without a host is this machine's.
    static const QRegularExpression namedInstance(QStringLiteral(R"((^|;)(Server=)([^;\\]*)\\[^;]*;)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString out = connectionString;
    const auto match = namedInstance.match(out);
    if (match.hasMatch()) {
        const QString host = match.captured(3).isEmpty() ? QStringLiteral("127.0.0.1") : match.captured(3);
        out.replace(match.capturedStart(), match.capturedLength(),
                    match.captured(1) + match.captured(2) + host + QLatin1Char(';'));
    }
    // The additions are joined on directly, so the incoming string has to end with a semicolon.
    return out + QStringLiteral("Port=%1;NO_CACHE=1;").arg(m_port);
}

QString MssqlOnMariaDb::rewrite(const QString &statement) const
{
    QString out = statement;
    {
        const QMutexLocker lock(&m_mutex);
        // Mappings run in the order they were added and before DropSchema, so `from` is matched
        // while "[dbo]." is still there: "[Lots].[Tolvane].[dbo].[t]" becomes
        // "[Tolvane].[dbo].[t]" here and "[Tolvane].[t]" below.
        for (const auto &[from, to] : m_names)
            out.replace(from, to, Qt::CaseInsensitive);
    }
    if (m_rules & DropNoLock) {
        static const QRegularExpression noLock(QStringLiteral(R"(\s+WITH\s*\(\s*NOLOCK\s*\))"),
                                               QRegularExpression::CaseInsensitiveOption);
        out.remove(noLock);
    }
    if (m_rules & DropSchema)
        out.remove(QLatin1Char('[') + m_schema + QStringLiteral("]."), Qt::CaseInsensitive);
    // TOP first: the select list's first item starts behind it.
    if (m_rules & TopToLimit)
        out = topToLimit(out);
    if (m_rules & AliasEquals)
        out = (m_rules & NestedAliasEquals) ? nestedAliasEquals(out) : aliasEquals(out);
    if (m_rules & PlusConcat)
        out = plusConcat(out);
    if (m_rules & MonthDiff)
        out = monthDiff(out);
    if (m_rules & Milliseconds)
        out = milliseconds(out);
    return out;
}

QString MssqlOnMariaDb::statement(const QString &statement) const
{
    // The hook is copied under the lock but called without it, as it may block for long or call
    // back into this object, and m_mutex is not recursive.
    std::function<void(const QString &)> onStatement;
    {
        const QMutexLocker lock(&m_mutex);
        onStatement = m_onStatement;
    }
    if (onStatement)
        onStatement(statement);
    {
        // Recorded after the hook returns, so a statement held there is not yet in statements().
        // The fragments are compared with the partner's own text, case included, and a statement
        // made to fail is recorded too.
        const QMutexLocker lock(&m_mutex);
        m_statements.append(statement);
        if (!m_failPreparing.isEmpty() && statement.contains(m_failPreparing))
            return {}; // QSqlQuery::prepare() refuses an empty statement
        if (!m_failExecuting.isEmpty() && statement.contains(m_failExecuting))
            return QStringLiteral("SELECT (SELECT 1 UNION SELECT 2)"); // "Subquery returns more than 1 row"
    }
    // rewrite() takes m_mutex itself, so the lock above must be released by now.
    return rewrite(statement);
}

void MssqlOnMariaDb::failPreparing(const QString &fragment)
{
    const QMutexLocker lock(&m_mutex);
    m_failPreparing = fragment;
}

void MssqlOnMariaDb::failExecuting(const QString &fragment)
{
    const QMutexLocker lock(&m_mutex);
    m_failExecuting = fragment;
}

void MssqlOnMariaDb::mapName(const QString &from, const QString &to)
{
    const QMutexLocker lock(&m_mutex);
    m_names.append({from, to});
}

// A call already under way keeps its own copy, so the old hook may still be running after this
// returns; what it uses must live long enough. An empty function switches the hook off.
void MssqlOnMariaDb::setOnStatement(std::function<void(const QString &)> onStatement)
{
    const QMutexLocker lock(&m_mutex);
    m_onStatement = std::move(onStatement);
}

QStringList MssqlOnMariaDb::statements() const
{
    const QMutexLocker lock(&m_mutex);
    return m_statements;
}

// Failure fragments, name mappings and the hook stay in force.
void MssqlOnMariaDb::clearStatements()
{
    const QMutexLocker lock(&m_mutex);
    m_statements.clear();
    m_connectionStrings.clear();
}

QStringList MssqlOnMariaDb::connectionStrings() const
{
    const QMutexLocker lock(&m_mutex);
    return m_connectionStrings;
}

} // namespace tvtest
