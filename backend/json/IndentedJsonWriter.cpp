#include "backend/json/IndentedJsonWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <cmath>
#include <cstring>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Makes `bytes` more bytes at the end of `out` and answers where they
// start, for the caller to fill. The array grows as append() grows it, by
// more than asked, so that growing stays rare.
char *grow(QByteArray &out, qsizetype bytes)
{
    const qsizetype at = out.size();
    out.resize(at + bytes);
    return out.data() + at;
}

void appendIndent(QByteArray &out, std::size_t level)
{
    std::memset(grow(out, qsizetype(4 * level)), ' ', 4 * level);
}

// A string with a surrogate, paired or lone, is rare; Qt's own writer says
// how it comes out, so that both write it alike.
void appendByQt(QByteArray &out, QStringView text)
{
    const QByteArray array = QJsonDocument(QJsonArray{QJsonValue(text.toString())}).toJson(QJsonDocument::Compact);
    // ["..."]: the quoted string between the brackets.
    out.append(QByteArrayView(array).sliced(1, array.size() - 2));
}

} // namespace

IndentedJsonWriter::IndentedJsonWriter(QByteArray &out)
    : m_out(out)
{
}

void IndentedJsonWriter::element()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_counts.empty())
        return;
    // The comma (after the first element), the line feed and the
    // indentation in one piece: most of a body is these and its keys.
    const bool first = m_counts.back()++ == 0;
    const qsizetype indent = qsizetype(4 * m_counts.size());
    const qsizetype length = (first ? 1 : 2) + indent;
    char *at = grow(m_out, length);
    if (!first)
        *at++ = ',';
    *at++ = '\n';
    std::memset(at, ' ', std::size_t(indent));
}

void IndentedJsonWriter::open(char bracket)
{
    element();
    m_out.append(bracket);
    m_counts.push_back(0);
}

void IndentedJsonWriter::close(char bracket)
{
    m_counts.pop_back();
    m_out.append('\n');
    appendIndent(m_out, m_counts.size());
    m_out.append(bracket);
}

void IndentedJsonWriter::beginObject()
{
    open('{');
}

void IndentedJsonWriter::endObject()
{
    close('}');
}

void IndentedJsonWriter::beginArray()
{
    open('[');
}

void IndentedJsonWriter::endArray()
{
    close(']');
}

void IndentedJsonWriter::key(QStringView name)
{
    element();
    appendString(m_out, name);
    m_out.append(": ");
    m_afterKey = true;
}

void IndentedJsonWriter::key(QLatin1StringView name)
{
    element();
    // Keys given as Latin-1 are the caller's own plain names: nothing in
    // them needs escaping.
    char *at = grow(m_out, name.size() + 4);
    *at++ = '"';
    std::memcpy(at, name.data(), std::size_t(name.size()));
    at += name.size();
    std::memcpy(at, "\": ", 3);
    m_afterKey = true;
}

void IndentedJsonWriter::value(QStringView text)
{
    element();
    appendString(m_out, text);
}

void IndentedJsonWriter::value(QLatin1StringView text)
{
    element();
    appendString(m_out, QString(text));
}

void IndentedJsonWriter::value(double number)
{
    element();
    appendNumber(m_out, number);
}

void IndentedJsonWriter::value(int number)
{
    element();
    m_out.append(QByteArray::number(number));
}

void IndentedJsonWriter::value(bool flag)
{
    element();
    m_out.append(flag ? "true" : "false");
}

void IndentedJsonWriter::rawValue(QByteArrayView json)
{
    element();
    m_out.append(json);
}

void IndentedJsonWriter::endDocument()
{
    m_out.append('\n');
}

void IndentedJsonWriter::appendString(QByteArray &out, QStringView text)
{
    // Room for the longest form first (three bytes for each UTF-16 unit, or
    // six for a control character's escape), written through a pointer and
    // cut back to what was written: one size check per string, not one per
    // byte.
    const qsizetype start = out.size();
    char *const begin = grow(out, 2 + 6 * text.size());
    char *at = begin;
    *at++ = '"';
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            *at++ = char(u);
            continue;
        }
        if (u < 0x80) {
            *at++ = '\\';
            switch (u) {
            case u'"': *at++ = '"'; break;
            case u'\\': *at++ = '\\'; break;
            case 0x08: *at++ = 'b'; break;
            case 0x0c: *at++ = 'f'; break;
            case 0x0a: *at++ = 'n'; break;
            case 0x0d: *at++ = 'r'; break;
            case 0x09: *at++ = 't'; break;
            default:
                *at++ = 'u';
                *at++ = '0';
                *at++ = '0';
                *at++ = hexDigits[u >> 4];
                *at++ = hexDigits[u & 0xf];
            }
        } else if (u < 0x800) {
            *at++ = char(0xc0 | (u >> 6));
            *at++ = char(0x80 | (u & 0x3f));
        } else if (u >= 0xd800 && u < 0xe000) {
            out.truncate(start);
            appendByQt(out, text);
            return;
        } else {
            *at++ = char(0xe0 | (u >> 12));
            *at++ = char(0x80 | ((u >> 6) & 0x3f));
            *at++ = char(0x80 | (u & 0x3f));
        }
    }
    *at++ = '"';
    out.truncate(start + (at - begin));
}

void IndentedJsonWriter::appendNumber(QByteArray &out, double number)
{
    // Which numbers QJsonValue keeps as whole numbers is Qt's to say.
    const QCborValue stored = QCborValue::fromJsonValue(QJsonValue(number));
    if (stored.isInteger())
        out.append(QByteArray::number(stored.toInteger()));
    else if (std::isfinite(number))
        out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
    else
        out.append("null");
}
