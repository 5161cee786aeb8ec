#include "cloud/runtime/ContentDisposition.h"

#include <QStringList>

#include <algorithm>

namespace restruntime {

namespace {

QString plainName(QString name)
{
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2).trimmed();
    const qsizetype separator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(separator + 1);
    name.remove(QChar(u'\0'));
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

} // namespace

ContentDisposition ContentDisposition::parse(const QString &header)
{
    ContentDisposition result;
    const QStringList parts = header.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.value(0) != QLatin1String("attachment"))
        return result;
    result.isAttachment = true;
    for (const QString &part : parts) {
        if (part.contains(QLatin1String("filename"))) {
            result.fileName = plainName(part.split(QLatin1Char('='), Qt::SkipEmptyParts).value(1));
            break;
        }
    }
    return result;
}

} // namespace restruntime
