/*
 * Turns XML into lines of text that can be compared, and picks element texts and fixtures for
 * tests. Both public canonical forms share one streaming pass, which differs only in whether it
 * writes from the root or from inside the SOAP Body. That pass keeps stacks in step with the open
 * elements, so that an end tag finds its own line and namespace scope again.
 */
#include "tests/support/SoapXml.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>

namespace tvtest {

namespace {

const QString xsiNamespace = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
const QString soapNamespace = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");

// `scopes` holds the prefixes each open element declares, above an empty bottom entry. `openLines`
// holds the index of each open element's line, or -1 for one that has none.
QString canonical(const QByteArray &xml, bool bodyOnly)
{
    QXmlStreamReader reader(xml);
    QStringList lines;
    QList<QHash<QString, QString>> scopes{{}};
    QList<qsizetype> openLines;
    QString text;
    bool hadChild = false;
    int depth = 0;
    // -1 means the Body has not been reached. Otherwise this is the depth that indentation counts
    // from: with 0 the root at depth 1 gets no indent, and with a Body at depth 2 its children at
    // depth 3 get none either.
    int bodyDepth = bodyOnly ? -1 : 0;

    // Searches from the innermost scope outwards, as an inner declaration hides an outer one. With
    // s bound to "urn:a", "s:string" becomes "{urn:a}string"; a name without a colon takes the
    // default namespace, and an unknown prefix leaves the text as it was.
    auto resolve = [&](const QString &prefixed) {
        const qsizetype colon = prefixed.indexOf(QLatin1Char(':'));
        const QString prefix = colon < 0 ? QString() : prefixed.left(colon);
        for (auto scope = scopes.crbegin(); scope != scopes.crend(); ++scope)
            if (auto found = scope->constFind(prefix); found != scope->cend())
                return QStringLiteral("{%1}%2").arg(*found, prefixed.mid(colon + 1));
        return prefixed;
    };

    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            QHash<QString, QString> scope;
            for (const auto &declaration : reader.namespaceDeclarations())
                scope.insert(declaration.prefix().toString(), declaration.namespaceUri().toString());
            scopes << scope;
            ++depth;
            if (bodyDepth < 0) {
                if (reader.namespaceUri() == soapNamespace && reader.name() == u"Body")
                    bodyDepth = depth;
                // The envelope, its header and the Body itself get no line, but still need an
                // entry for their end tags to take off.
                openLines << -1;
                continue;
            }
            QStringList attributes;
            for (const auto &attribute : reader.attributes()) {
                QString value = attribute.value().toString();
                // Only this attribute's value is a prefixed name, whose prefix may differ between
                // documents that mean the same.
                if (attribute.namespaceUri() == xsiNamespace && attribute.name() == u"type")
                    value = resolve(value);
                attributes << QStringLiteral("{%1}%2=\"%3\"").arg(attribute.namespaceUri(), attribute.name(), value);
            }
            // Attribute order means nothing in XML, so it must not make two documents differ.
            std::ranges::sort(attributes);
            QString line = QString(2 * (depth - bodyDepth - 1), QLatin1Char(' '))
                + QStringLiteral("{%1}%2").arg(reader.namespaceUri(), reader.name());
            if (!attributes.isEmpty())
                line += QLatin1Char(' ') + attributes.join(QLatin1Char(' '));
            openLines << lines.size();
            lines << line;
            text.clear();
            hadChild = false;
        } else if (reader.isCharacters()) {
            // The reader may deliver one text in several pieces, so they are collected until the
            // next tag.
            text += reader.text();
        } else if (reader.isEndElement()) {
            const qsizetype line = openLines.takeLast();
            // The text is added at the end tag, when it is known that no child came: <a> 5 </a>
            // gives {}a = "5". Text of only white space is dropped as layout.
            if (line >= 0 && !hadChild && !text.trimmed().isEmpty())
                lines[line] += QStringLiteral(" = \"%1\"").arg(text.trimmed());
            // Back to the state before the Body, so that whatever follows it in the envelope is
            // left out.
            if (bodyOnly && depth == bodyDepth)
                bodyDepth = -1;
            scopes.removeLast();
            --depth;
            text.clear();
            // Tells the parent, whose end tag comes later, that it has a child.
            hadChild = true;
        }
    }
    // The lines read before the break are kept, with the error after them.
    if (reader.hasError())
        lines << QStringLiteral("unreadable XML at line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QString canonicalXml(const QByteArray &xml)
{
    return canonical(xml, false);
}

QString canonicalSoapBody(const QByteArray &envelope)
{
    return canonical(envelope, true);
}

QStringList elementTexts(const QByteArray &xml, QStringView localName)
{
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        // readElementText() reads on past the end tag, so the text of nested elements becomes part
        // of this entry.
        if (reader.isStartElement() && reader.name() == localName)
            texts << reader.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    return texts;
}

QByteArray minfosFixture(const QString &name)
{
    QFile file(QStringLiteral(":/tvtest/minfos/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

} // namespace tvtest
