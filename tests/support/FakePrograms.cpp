#include "tests/support/FakePrograms.h"

#include <QFile>

namespace tvtest {

namespace {

// Single quotes for the shell: everything inside is literal but the quote
// itself.
QByteArray shellQuoted(const QByteArray &text)
{
    return '\'' + QByteArray(text).replace('\'', "'\\''") + '\'';
}

} // namespace

FakePrograms::FakePrograms() = default;

QString FakePrograms::argumentsFile(const QString &name) const
{
    return m_dir.filePath(name + QStringLiteral(".arguments"));
}

QString FakePrograms::write(const QString &name, const QByteArray &body)
{
    const QString path = m_dir.filePath(name);
    // A program written anew has not run yet.
    QFile::remove(argumentsFile(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // The count first, then one argument per line, written under a
    // temporary name and renamed, so a reader never sees half a record.
    const QByteArray record = shellQuoted(QFile::encodeName(argumentsFile(name)));
    const QByteArray partial = shellQuoted(QFile::encodeName(argumentsFile(name) + QStringLiteral(".part")));
    const QByteArray script = "#!/bin/sh\n{ echo $#; for a; do printf '%s\\n' \"$a\"; done; } > " + partial
                              + " && mv -f " + partial + ' ' + record + "\n" + body + "\n";
    if (file.write(script) != script.size())
        return {};
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}

std::optional<QStringList> FakePrograms::arguments(const QString &name) const
{
    QFile file(argumentsFile(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (lines.value(0).isEmpty())
        return std::nullopt;
    const int count = lines.takeFirst().toInt();
    return lines.mid(0, count);
}

QByteArray FakePrograms::writes(const QByteArray &text)
{
    return "printf '%s' " + shellQuoted(text);
}

} // namespace tvtest
