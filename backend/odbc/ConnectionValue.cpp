/*
 * Quotes values for ODBC connection strings and blanks passwords in strings meant for display.
 * Writing goes through appendKeyValue, which has connectionValue add braces where needsBraces asks
 * for them. redactConnectionString does the reverse walk: it cuts a string into key and value
 * parts, using braceEnd and nextSemicolon to find where each value stops. Both directions rest on
 * the same rule, that a doubled closing brace inside braces is a literal one. No state is kept
 * between calls.
 */
#include "backend/odbc/ConnectionValue.h"

namespace odbc {

namespace {

bool needsBraces(const QString &value)
{
    if (value.isEmpty())
        return false;
    // front() and back() need a non-empty string, which the check above ensures.
    if (value.front().isSpace() || value.back().isSpace())
        return true;
    for (const QChar c : value) {
        if (c == u';' || c == u'{' || c == u'}')
            return true;
    }
    return false;
}

bool isPasswordKey(QStringView key)
{
    key = key.trimmed();
    return key.compare(u"PWD", Qt::CaseInsensitive) == 0 || key.compare(u"Password", Qt::CaseInsensitive) == 0;
}

// The index just past the closing brace of the braced value opening at
// `open`, or -1 when the braces are never closed. "}}" is a literal brace.
qsizetype braceEnd(QStringView text, qsizetype open)
{
    // For "{a}}b}" opened at 0, the pair at 2 and 3 is skipped and the brace at 5 closes the
    // value, giving 6.
    for (qsizetype i = open + 1; i < text.size(); ++i) {
        if (text[i] != u'}')
            continue;
        if (i + 1 < text.size() && text[i + 1] == u'}') {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

qsizetype nextSemicolon(QStringView text, qsizetype from)
{
    const qsizetype at = text.indexOf(u';', from);
    return at < 0 ? text.size() : at;
}

} // namespace

QString connectionValue(const QString &value)
{
    if (!needsBraces(value))
        return value;
    // The copy is needed because replace() edits in place; "a;b}" becomes "{a;b}}}".
    return QLatin1Char('{') + QString(value).replace(u'}', QStringLiteral("}}")) + QLatin1Char('}');
}

QString &appendKeyValue(QString &connectionString, QLatin1StringView key, const QString &value)
{
    connectionString += key;
    connectionString += u'=';
    connectionString += connectionValue(value);
    connectionString += u';';
    return connectionString;
}

QString redactConnectionString(const QString &connectionString)
{
    const QStringView text(connectionString);
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype equals = pos;
        while (equals < text.size() && text[equals] != u'=' && text[equals] != u';')
            ++equals;
        if (equals == text.size() || text[equals] == u';') {
            // A part without a value carries nothing to hide.
            const qsizetype end = qMin(equals + 1, text.size());
            out += text.sliced(pos, end - pos);
            pos = end;
            continue;
        }
        const bool password = isPasswordKey(text.sliced(pos, equals - pos));
        out += text.sliced(pos, equals + 1 - pos);

        const qsizetype valueStart = equals + 1;
        qsizetype first = valueStart;
        // Blanks are skipped only to look for a brace; valueStart stays put, so an unhidden value
        // keeps them.
        while (first < text.size() && text[first] == u' ')
            ++first;
        qsizetype valueEnd;
        if (first < text.size() && text[first] == u'{') {
            const qsizetype closed = braceEnd(text, first);
            if (closed < 0 && password) {
                // Where the driver would stop is unclear: hide everything.
                out += u"***";
                break;
            }
            // Searching from the closing brace steps over semicolons inside the braces. An
            // unclosed value, here never a password, ends at its first semicolon.
            valueEnd = nextSemicolon(text, closed < 0 ? valueStart : closed);
        } else {
            valueEnd = nextSemicolon(text, valueStart);
        }
        if (password)
            out += u"***";
        else
            out += text.sliced(valueStart, valueEnd - valueStart);
        if (valueEnd < text.size())
            out += u';';
        // Without a final semicolon this lands one past the size, which ends the loop.
        pos = valueEnd + 1;
    }
    return out;
}

} // namespace odbc
