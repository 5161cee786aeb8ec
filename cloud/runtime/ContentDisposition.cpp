#include "cloud/runtime/ContentDisposition.h"

#include <QStringList>

#include <algorithm>

namespace restruntime {

namespace {

QString plainName(QString name)
{
    // Dropped first: a NUL left until after the trimming below could hide a
    // blank or a quote at the end of the name.
    name.remove(QChar(u'\0'));
    const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(separator + 1);
    // Blanks and quotes around what is left belong to the header, also when
    // a folder part stood between them and the name.
    const auto framing = [](QChar c) { return c.isSpace() || c == QLatin1Char('"'); };
    qsizetype begin = 0;
    qsizetype end = name.size();
    while (begin < end && framing(name.at(begin)))
        ++begin;
    while (end > begin && framing(name.at(end - 1)))
        --end;
    name = name.sliced(begin, end - begin);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

} // namespace

ContentDisposition ContentDisposition::parse(const QString &header)
{
    ContentDisposition result;
    const QStringList parts = header.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // The type and the parameter names are case-insensitive, and blanks may
    // stand around every part: "Attachment ; filename=x" is as much an
    // attachment, its body as much the reply's.
    if (parts.value(0).trimmed().compare(QLatin1String("attachment"), Qt::CaseInsensitive) != 0)
        return result;
    result.isAttachment = true;
    for (const QString &part : parts) {
        if (part.contains(QLatin1String("filename"), Qt::CaseInsensitive)) {
            result.fileName = plainName(part.split(QLatin1Char('='), Qt::SkipEmptyParts).value(1));
            break;
        }
    }
    return result;
}

} // namespace restruntime
