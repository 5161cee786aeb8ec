// fredbench load <table.dbf> <cache dir>
//   Copies one FoxPro table into its SQLite copy in an empty cache folder,
//   as the first poll after a change does; prints "records=<n>".
// fredbench poll <Fred folder> <cache dir> <yyyy-MM-dd>
//   Runs the Fred Dispense script poll's pool work twice for that day, the
//   second time over unchanged tables; prints "rows=<n> first_ms=<ms>
//   second_ms=<ms>".
// fredbench extract <Fred folder> <cache dir> <from yyyy-MM-dd> <to yyyy-MM-dd>
//   The script extraction (FredApi::extractScriptData) of that window into
//   its buffer file, on a pool thread as the handler runs it, its table
//   copies made afresh in the cache folder; prints "rows=<n>", the rows in
//   the finished file, and "extract_ms=<ms>", the extraction's own time. The settings and the file go to the folders
//   XDG_CONFIG_HOME and XDG_DATA_HOME name.
#include "partners/fred/FredApi.h"
#include "partners/fred/FredConnection.h"
#include "partners/fred/dbf/DbfSqliteCache.h"
#include "partners/fred/dbf/DbfTable.h"

#include "backend/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <variant>

namespace {

int load(const QString &table, const QString &cache)
{
    QString error;
    const QString copy = dbf::DbfSqliteCache(cache).fileFor(table, &error);
    if (copy.isEmpty()) {
        std::fprintf(stderr, "load failed: %s\n", qPrintable(error));
        return 1;
    }
    dbf::DbfTable reader;
    std::printf("records=%lld\n", reader.open(table) ? static_cast<long long>(reader.recordCount()) : -1LL);
    return 0;
}

int poll(const QString &fred, const QString &cache, const QDate &day)
{
    FredConnection::setTableCacheDirectory(cache);
    const tip::SqlDatabaseConfig config{QStringLiteral("FRED DRIVER_1"), FredConnection::connectionString(fred), QString()};
    const tip::GetScriptsArguments window{QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(23, 59))};
    qint64 ms[2] = {};
    qsizetype rows = -1;
    for (qint64 &elapsed : ms) {
        QElapsedTimer clock;
        clock.start();
        IntegrationApi::ScriptsResult result = FredApi::fetchScripts(config, window, u"fredbench:");
        elapsed = clock.elapsed();
        if (result.index() != 1)
            return 1;
        rows = std::get<1>(result).prescriptions.size();
        qDeleteAll(std::get<1>(result).prescriptions);
    }
    std::printf("rows=%lld first_ms=%lld second_ms=%lld\n", static_cast<long long>(rows),
                static_cast<long long>(ms[0]), static_cast<long long>(ms[1]));
    return 0;
}

// Rows of an extraction file: each row's object opens a line of its own
// ("[{" for the first).
qsizetype rowsIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qsizetype rows = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line == "[{" || line == ",{")
            ++rows;
    }
    return rows;
}

int extract(const QString &fred, const QString &cache, const QDate &from, const QDate &to)
{
    FredConnection::setTableCacheDirectory(cache);
    tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), fred);
    FredApi api;
    api.loadSettings();
    QString file;
    // Called on the pool thread, before the run ends.
    QObject::connect(&api, &IntegrationApi::writeToFileComplete, [&file](const QString &name) { file = name; });
    QElapsedTimer clock;
    clock.start();
    QtConcurrent::run([&api, from, to] {
        api.extractScriptData(QDateTime(from, QTime(0, 0)), QDateTime(to, QTime(0, 0)), true, nullptr,
                              QStringLiteral("bench"));
    }).waitForFinished();
    const qint64 took = clock.elapsed();
    if (file.isEmpty()) {
        std::fprintf(stderr, "the extraction did not finish\n");
        return 1;
    }
    std::printf("rows=%lld extract_ms=%lld\n", static_cast<long long>(rowsIn(file)), static_cast<long long>(took));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("load"))
        return load(args[2], args[3]);
    if (args.size() == 5 && args[1] == QLatin1String("poll"))
        return poll(args[2], args[3], QDate::fromString(args[4], Qt::ISODate));
    if (args.size() == 6 && args[1] == QLatin1String("extract"))
        return extract(args[2], args[3], QDate::fromString(args[4], Qt::ISODate), QDate::fromString(args[5], Qt::ISODate));
    std::fprintf(stderr, "usage: fredbench load <table.dbf> <cache dir> | poll <Fred folder> <cache dir> <day>\n"
                         "       fredbench extract <Fred folder> <cache dir> <from> <to>\n");
    return 2;
}
