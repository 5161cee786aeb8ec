/*
 * Compares the texts in memory first and runs the external diff program only on a mismatch, on a
 * temporary copy that goes when the function returns.
 */
#include "tests/support/GoldenFile.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tvtest {

QString readTextFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString goldenDiff(const QString &actual, const QString &goldenPath)
{
    if (actual == readTextFile(goldenPath))
        return {};
    QTemporaryDir dir;
    QFile out(dir.filePath(QStringLiteral("actual")));
    if (!out.open(QIODevice::WriteOnly))
        return QStringLiteral("differs from ") + goldenPath;
    out.write(actual.toUtf8());
    // Closed before diff starts, so that the buffered text is in the file when diff reads it.
    out.close();
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), goldenPath, out.fileName()});
    diff.waitForFinished(10000);
    // The first line is there even if diff could not run, so a mismatch never comes back as an
    // empty text.
    return QStringLiteral("differs from ") + goldenPath + QLatin1Char('\n') + QString::fromLocal8Bit(diff.readAll());
}

} // namespace tvtest
