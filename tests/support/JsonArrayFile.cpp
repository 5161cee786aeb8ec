/*
 * Reads a JSON file with Python in a child process and then with Qt, and gives the array only when
 * both succeed. sortedValuesOf then makes the values of one key comparable whatever the order.
 */
#include "tests/support/JsonArrayFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tvtest {

std::optional<QJsonArray> parsedJsonArrayFile(const QString &path)
{
    QProcess python;
    // The path is an argument of its own and not part of the script's text, so quotes or spaces in
    // it need no escaping.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import json,sys; json.load(open(sys.argv[1]))"), path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning().noquote() << "python's json module cannot read" << path << python.readAllStandardError();
        return std::nullopt;
    }
    QFile file(path);
    QJsonParseError error;
    // A file that cannot be opened is parsed as empty input, which is a parse error and so ends in
    // the warning below.
    const QJsonDocument document =
        QJsonDocument::fromJson(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        qWarning().noquote() << "Qt cannot read" << path << error.errorString();
        return std::nullopt;
    }
    return document.array();
}

QStringList sortedValuesOf(const QJsonArray &objects, const QString &key)
{
    QStringList values;
    // A value that is not text, such as a number, also gives "<missing>"; duplicates are kept.
    for (const QJsonValue &object : objects)
        values << object.toObject().value(key).toString(QStringLiteral("<missing>"));
    values.sort();
    return values;
}

} // namespace tvtest
