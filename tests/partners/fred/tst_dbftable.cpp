// The FoxPro table reader against an independent one (Python's dbfread) on
// every fixture, field by field, and on damaged files. Catches misread
// types, a wrong code page, lost or invented deleted records, NULL bits
// applied to the wrong column, and reads past the end of a file.
#include "partners/fred/dbf/DbfTable.h"
#include "partners/fred/dbf/FoxProStatement.h"
#include "tests/support/DbfWriter.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

using dbf::DbfTable;
using dbf::FoxProStatement;

namespace {

const QString dataDir = QStringLiteral(TV_TEST_DATA_DIR "/fred");

// As the dump script writes values.
QJsonValue plain(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QJsonValue::Null;
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString:
        return value.toString();
    default:
        return value.toDouble();
    }
}

bool same(const QJsonValue &ours, const QJsonValue &theirs)
{
    if (ours.isDouble() && theirs.isDouble())
        return qAbs(ours.toDouble() - theirs.toDouble()) < 1e-9;
    return ours == theirs;
}

} // namespace

class TestDbfTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void agreesWithDbfread_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("version");
        const QStringList folders{QStringLiteral("DBFS"), QStringLiteral("reader")};
        for (const QString &folder : folders) {
            const QDir dir(dataDir + QLatin1Char('/') + folder);
            for (const QString &name : dir.entryList({QStringLiteral("*.dbf")}, QDir::Files)) {
                const int version = name == QLatin1String("types31.dbf") ? 0x31 : name == QLatin1String("dbase3.dbf") ? 0x03 : 0x30;
                QTest::newRow(qPrintable(folder + QLatin1Char('/') + name)) << dir.filePath(name) << version;
            }
        }
    }

    void agreesWithDbfread()
    {
        QFETCH(QString, file);
        QFETCH(int, version);
        QProcess python;
        python.start(QStringLiteral("python3"), {QStringLiteral(TV_TEST_SOURCE_DIR "/dump_dbfread.py"), file});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
        const QJsonObject theirs = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
        QVERIFY(!theirs.isEmpty());

        DbfTable table;
        QVERIFY2(table.open(file), qPrintable(table.errorString()));
        QCOMPARE(int(table.version()), version);
        QJsonArray live;
        QJsonArray deleted;
        DbfTable::Record record;
        while (table.next(&record)) {
            QJsonArray values;
            for (const QVariant &value : record.values)
                values.append(plain(value));
            (record.deleted ? deleted : live).append(values);
        }
        QVERIFY2(table.errorString().isEmpty(), qPrintable(table.errorString()));
        QCOMPARE(live.size() + deleted.size(), table.recordCount());
        const auto compare = [](const QJsonArray &ours, const QJsonArray &theirs) {
            QCOMPARE(ours.size(), theirs.size());
            for (qsizetype r = 0; r < ours.size(); ++r) {
                const QJsonArray a = ours[r].toArray();
                const QJsonArray b = theirs[r].toArray();
                QCOMPARE(a.size(), b.size());
                for (qsizetype c = 0; c < a.size(); ++c)
                    QVERIFY2(same(a[c], b[c]), qPrintable(QStringLiteral("record %1 field %2: %3 against %4")
                                                              .arg(r).arg(c)
                                                              .arg(QString::fromUtf8(QJsonDocument(QJsonArray{a[c]}).toJson(QJsonDocument::Compact)),
                                                                   QString::fromUtf8(QJsonDocument(QJsonArray{b[c]}).toJson(QJsonDocument::Compact)))));
            }
        };
        compare(live, theirs.value(QStringLiteral("live")).toArray());
        if (QTest::currentTestFailed())
            return;
        compare(deleted, theirs.value(QStringLiteral("deleted")).toArray());
    }

    // The values that the two readers would agree on by accident are pinned
    // here: leading blanks kept, the code pages, NULL bits of the right
    // columns, the deleted flag.
    void readsWhatFoxProWrote()
    {
        DbfTable types;
        QVERIFY(types.open(dataDir + QStringLiteral("/reader/types.dbf")));
        DbfTable::Record record;
        QVERIFY(types.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("     leading")));
        QCOMPARE(record.values[6], QVariant(QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7))));
        QVERIFY(record.values[8].toString().endsWith(QStringLiteral("é€é€")));
        QVERIFY(types.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("     € and é")));
        QVERIFY(record.values[1].isNull()); // blank number
        QCOMPARE(record.values[8], QVariant(QString())); // empty memo
        QVERIFY(types.next(&record));
        QVERIFY(record.deleted);
        QVERIFY(!types.next(&record));

        DbfTable cp437;
        QVERIFY(cp437.open(dataDir + QStringLiteral("/reader/cp437.dbf")));
        QVERIFY(cp437.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("ÄÖÜ äöü ß")));

        QTemporaryDir dir;
        tvtest::DbfWriter writer;
        writer.addField(QStringLiteral("a"), 'C', 4, 0, true);
        writer.addField(QStringLiteral("b"), 'N', 4, 0, false);
        writer.addField(QStringLiteral("c"), 'C', 4, 0, true);
        writer.addRecord({QVariant(), 1, QStringLiteral("x")});
        writer.addRecord({QStringLiteral("y"), 2, QVariant()}, true);
        QVERIFY(writer.write(dir.filePath(QStringLiteral("nulls.dbf"))));
        DbfTable nulls;
        QVERIFY2(nulls.open(dir.filePath(QStringLiteral("nulls.dbf"))), qPrintable(nulls.errorString()));
        QVERIFY(nulls.next(&record));
        QVERIFY(record.values[0].isNull());
        QCOMPARE(record.values[2], QVariant(QStringLiteral("x")));
        QVERIFY(!record.deleted);
        QVERIFY(nulls.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("y")));
        QVERIFY(record.values[2].isNull());
        QVERIFY(record.deleted);
    }

    // The three FoxPro forms become SQLite's; nothing else changes.
    void foxProBecomesSqlite_data()
    {
        QTest::addColumn<QString>("foxPro");
        QTest::addColumn<QString>("sqlite");
        QTest::newRow("strict date") << "d >= {^2024/03/01} AND d <= {^2024/3/9}" << "d >= '2024-03-01' AND d <= '2024-03-09'";
        QTest::newRow("date-time") << "t > {ts'2024-03-01 10:00:00'}" << "t > '2024-03-01 10:00:00'";
        QTest::newRow("isnull") << "iif(isnull(drug.dcode), a, b)" << "iif((drug.dcode IS NULL), a, b)";
        QTest::newRow("ISNULL in capitals") << "WHERE ISNULL(x)" << "WHERE (x IS NULL)";
        QTest::newRow("no FoxPro form") << "SELECT a FROM b WHERE c = 'isnull'" << "SELECT a FROM b WHERE c = 'isnull'";
    }

    void foxProBecomesSqlite()
    {
        QFETCH(QString, foxPro);
        QFETCH(QString, sqlite);
        QCOMPARE(FoxProStatement::toSqlite(foxPro), sqlite);
    }

    void statementsNameTheirTables()
    {
        QCOMPARE(FoxProStatement::tableNames(QStringLiteral("SELECT amtdcode, tpp FROM drugAMT")), QStringList{"drugamt"});
        QCOMPARE(FoxProStatement::tableNames(QStringLiteral("SELECT * FROM script INNER JOIN patient ON a = b "
                                                            "LEFT JOIN drug ON c = drug.d LEFT join DRUG ON e = f")),
                 (QStringList{"script", "patient", "drug"}));
    }

    // Damaged files end with an error, never with a read outside the data
    // (the sanitizers watch) or with records quietly missing.
    void damagedFilesFail_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QByteArray>("memo");
        QFile types(dataDir + QStringLiteral("/reader/types.dbf"));
        QFile memo(dataDir + QStringLiteral("/reader/types.fpt"));
        QVERIFY(types.open(QIODevice::ReadOnly) && memo.open(QIODevice::ReadOnly));
        const QByteArray t = types.readAll();
        const QByteArray m = memo.readAll();
        QByteArray wrongVersion = t;
        wrongVersion[0] = char(0x8B);
        QByteArray moreRecords = t;
        moreRecords[4] = char(4);
        QByteArray noTerminator = t.left(32) + QByteArray(t.size() - 32, 'A');
        QTest::newRow("empty") << QByteArray() << m;
        QTest::newRow("header cut") << t.left(20) << m;
        QTest::newRow("not a FoxPro table") << wrongVersion << m;
        QTest::newRow("fewer records than counted") << moreRecords << m;
        QTest::newRow("field list without end") << noTerminator << m;
        QTest::newRow("memo file missing") << t << QByteArray();
        QTest::newRow("memo file cut") << t << m.left(600);
    }

    void damagedFilesFail()
    {
        QFETCH(QByteArray, table);
        QFETCH(QByteArray, memo);
        QBuffer tableDevice(&table);
        QBuffer memoDevice(&memo);
        QVERIFY(tableDevice.open(QIODevice::ReadOnly) && memoDevice.open(QIODevice::ReadOnly));
        DbfTable reader;
        const bool opened = reader.open(&tableDevice, memo.isEmpty() ? nullptr : &memoDevice);
        DbfTable::Record record;
        while (opened && reader.next(&record)) {
        }
        QVERIFY(!reader.errorString().isEmpty());
    }
};

TV_TEST_MAIN(TestDbfTable)
#include "tst_dbftable.moc"
