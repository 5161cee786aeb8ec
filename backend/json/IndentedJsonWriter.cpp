#include "backend/json/IndentedJsonWriter.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <cmath>

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendIndent(QByteArray &out, std::size_t level)
{
    out.append(qsizetype(4 * level), ' ');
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
    m_out.append(m_counts.back()++ ? ",\n" : "\n");
    appendIndent(m_out, m_counts.size());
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
    m_out.append('"');
    m_out.append(name);
    m_out.append("\": ");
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
    // Room for the common case, every character one byte, in one step.
    out.reserve(out.size() + text.size() + 2);
    const qsizetype start = out.size();
    out.append('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            out.append(char(u));
            continue;
        }
        if (u < 0x80) {
            out.append('\\');
            switch (u) {
            case u'"': out.append('"'); break;
            case u'\\': out.append('\\'); break;
            case 0x08: out.append('b'); break;
            case 0x0c: out.append('f'); break;
            case 0x0a: out.append('n'); break;
            case 0x0d: out.append('r'); break;
            case 0x09: out.append('t'); break;
            default:
                out.append("u00");
                out.append(hexDigits[u >> 4]);
                out.append(hexDigits[u & 0xf]);
            }
        } else if (u < 0x800) {
            out.append(char(0xc0 | (u >> 6)));
            out.append(char(0x80 | (u & 0x3f)));
        } else if (u >= 0xd800 && u < 0xe000) {
            out.truncate(start);
            appendByQt(out, text);
            return;
        } else {
            out.append(char(0xe0 | (u >> 12)));
            out.append(char(0x80 | ((u >> 6) & 0x3f)));
            out.append(char(0x80 | (u & 0x3f)));
        }
    }
    out.append('"');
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
