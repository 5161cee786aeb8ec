#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace tvtest {

// Stand-ins for programs the code under test runs: small /bin/sh scripts in
// a folder of their own. A script may write in pieces, pause, stay silent or
// end at once; each records the arguments of its last run.
class FakePrograms
{
public:
    FakePrograms();

    bool isValid() const { return m_dir.isValid(); }

    // Writes an executable script under the name whose body runs after its
    // arguments are recorded, and returns its path ("" on failure). A body
    // that is to outlast its caller's patience should end with "exec sleep
    // <seconds>", so that ending the script ends the wait too.
    QString write(const QString &name, const QByteArray &body);
    // A path in the folder where no program is.
    QString missing() const { return m_dir.filePath(QStringLiteral("missing.exe")); }

    // The arguments of the named program's last run; none when it never ran.
    std::optional<QStringList> arguments(const QString &name) const;

    // A body that writes the text exactly, in one piece.
    static QByteArray writes(const QByteArray &text);

private:
    QString argumentsFile(const QString &name) const;

    QTemporaryDir m_dir;
};

} // namespace tvtest
