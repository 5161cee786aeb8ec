// The FoxPro table reader against an independent one (Python's dbfread) on
// every fixture, field by field, and on damaged files. Catches misread
// types, a wrong code page (by every mark FoxPro writes), lost or invented
// deleted records, NULL bits applied to the wrong column, wall-clock times
// moved by the local zone, and reads past the end of a file.
#include "partners/fred/dbf/DbfTable.h"
#include "partners/fred/dbf/FoxProStatement.h"
#include "tests/support/DbfWriter.h"
#include "tests/support/LocalZone.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QBuffer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>


using namespace Qt::StringLiterals;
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

// Values must agree in JSON type as well as in content: null against 0, or "1" against 1, is a
// difference. Two numbers may differ by less than 1e-9, an absolute limit, so 0.1 + 0.2 passes for
// 0.3.
bool same(const QJsonValue &ours, const QJsonValue &theirs)
{
    if (ours.isDouble() && theirs.isDouble())
        return qAbs(ours.toDouble() - theirs.toDouble()) < 1e-9;
    return ours == theirs;
}

} // namespace

// The input is fixtures compared with dbfread's output, tables built by DbfWriter, SQL text for
// FoxProStatement, and damaged bytes served from memory. QtTest runs a slot once for each row
// added by the slot of the same name ending in _data, and QFETCH takes the columns by name and
// type, so a renamed column must change in both.
class TestDbfTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows come from the folders' contents, so a new .dbf file is compared without a change here.
    // It is expected to be of version 0x30 unless its name is one of the two singled out below; a
    // fixture of another version needs its name added there.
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
        // The script gets the table's path and prints one JSON object with the arrays "live" and
        // "deleted", each a list of records that are lists of values. Without python3 the process
        // does not start, waitForFinished returns false and the test fails rather than skips.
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
        // next returns false at the end of the table and also on damage, so the error text is
        // checked after the loop. Deleted records come out among the live ones and are parted
        // here, each list keeping file order.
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
                // A QJsonDocument holds an array or an object, hence the one-element arrays around
                // the two values. The last arg call takes both texts at once, so a %4 inside a
                // table's own text is not filled in by mistake.
                for (qsizetype c = 0; c < a.size(); ++c)
                    QVERIFY2(same(a[c], b[c]), qPrintable(QStringLiteral("record %1 field %2: %3 against %4")
                                                              .arg(r).arg(c)
                                                              .arg(QString::fromUtf8(QJsonDocument(QJsonArray{a[c]}).toJson(QJsonDocument::Compact)),
                                                                   QString::fromUtf8(QJsonDocument(QJsonArray{b[c]}).toJson(QJsonDocument::Compact)))));
            }
        };
        compare(live, theirs.value(QStringLiteral("live")).toArray());
        // A failed QCOMPARE or QVERIFY2 inside the lambda returns from the lambda alone, so the
        // slot has to ask whether it failed before it goes on.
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
        QCOMPARE(record.values[6], QVariant(QDateTime(QDate(2024, 3, 1), QTime(10, 5, 7), QTimeZone::UTC)));
        QVERIFY(record.values[8].toString().endsWith(QStringLiteral("é€é€")));
        QVERIFY(types.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("     € and é")));
        QVERIFY(record.values[1].isNull()); // blank number
        QCOMPARE(record.values[8], QVariant(QString())); // empty memo
        // The third and last record is deleted, yet next returns true for it: the reader hands
        // deleted records out with the flag set and leaves the choice to its caller.
        QVERIFY(types.next(&record));
        QVERIFY(record.deleted);
        QVERIFY(!types.next(&record));

        DbfTable cp437;
        QVERIFY(cp437.open(dataDir + QStringLiteral("/reader/cp437.dbf")));
        QVERIFY(cp437.next(&record));
        QCOMPARE(record.values[0], QVariant(QStringLiteral("ÄÖÜ äöü ß")));

        QTemporaryDir dir;
        tvtest::DbfWriter writer;
        // Column b, which takes no NULL, stands between two that do, and the records leave first a
        // and then c NULL. A bit taken for the wrong column would lose x or y, or give a value
        // where NULL was written.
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

    // Text decodes by the code page the header marks, as the FoxPro driver
    // reads it: a table of 850 read as 1252 would give "¥and£ ‚". The bytes
    // are written as they are, after the code page's own tables.
    void textDecodesByTheMarkedCodePage_data()
    {
        QTest::addColumn<quint8>("mark");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The literal is split after \xA5 because a hex escape takes in all the hex digits that
        // follow: "\xA5and" would begin with the escape \xA5a. The same holds wherever a byte is
        // followed by a letter from a to f.
        QTest::newRow("IBM850 (0x02)") << quint8(0x02) << QByteArray("\xA5" "and\xA3 \x82") << u"Ñandú é"_s;
        QTest::newRow("Windows-1251 (0xC9)") << quint8(0xC9) << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0")
                                             << u"Привет, мир"_s;
        QTest::newRow("IBM437 (0x01)") << quint8(0x01) << QByteArray("\xA5" "and\xA3 \x82") << u"Ñandú é"_s;
        // The byte 0x80 is the euro sign in Windows-1252 and a control character in Latin-1, so
        // the last character tells the two apart.
        QTest::newRow("Windows-1252 (0x03)") << quint8(0x03) << QByteArray("\xD1" "and\xFA \xE9 \x80")
                                             << u"Ñandú é €"_s;
        QTest::newRow("Windows-1252 (0x57)") << quint8(0x57) << QByteArray("\xD1" "and\xFA \xE9 \x80")
                                             << u"Ñandú é €"_s;
        QTest::newRow("no mark (0x00)") << quint8(0x00) << QByteArray("\xD1" "and\xFA \xE9 \x80") << u"Ñandú é €"_s;
        QTest::newRow("IBM852 (0x64)") << quint8(0x64) << QByteArray("\x9D\xA2" "d\xAB \xAA") << u"Łódź ¬"_s;
        QTest::newRow("IBM866 (0x65)") << quint8(0x65) << QByteArray("\x8C\xA8\xE0") << u"Мир"_s;
        QTest::newRow("IBM865 (0x66)") << quint8(0x66) << QByteArray("\x9Dre \xAF") << u"Øre ¤"_s;
        QTest::newRow("IBM861 (0x67)") << quint8(0x67) << QByteArray("\x8D\xA2r\x8Cur") << u"Þórður"_s;
        QTest::newRow("IBM737 (0x6A)") << quint8(0x6A) << QByteArray("\x97\xA3\xE2\x9A\x98") << u"Ωμέγα"_s;
        QTest::newRow("IBM857 (0x6B)") << quint8(0x6B) << QByteArray("\x98stanbul \x9F") << u"İstanbul ş"_s;
        QTest::newRow("Windows-1250 (0xC8)") << quint8(0xC8) << QByteArray("\xA3\xF3" "d\x9F \xF5") << u"Łódź ő"_s;
        QTest::newRow("Windows-1254 (0xCA)") << quint8(0xCA) << QByteArray("\xDDstanbul \xFE") << u"İstanbul ş"_s;
        QTest::newRow("Windows-1253 (0xCB)") << quint8(0xCB) << QByteArray("\xC1\xE8\xDE\xED\xE1") << u"Αθήνα"_s;
        // Unknown: read as FoxPro's default, and said once.
        QTest::newRow("unknown mark (0x7B)") << quint8(0x7B) << QByteArray("\xD1" "and\xFA \xE9 \x80")
                                             << u"Ñandú é €"_s;
    }
    // Each row's bytes go into two records of a table that carries the mark. The second record
    // shows that decoding holds beyond the first, and lets the test tell a warning per table from
    // one per record.
    void textDecodesByTheMarkedCodePage()
    {
        QFETCH(quint8, mark);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        tvtest::DbfWriter writer(0x30, mark);
        writer.addField(QStringLiteral("name"), 'C', 20);
        writer.addField(QStringLiteral("id"), 'N', 4);
        writer.addRecord({bytes, 1});
        writer.addRecord({bytes, 2});
        const QString path = dir.filePath(QStringLiteral("marked.dbf"));
        QVERIFY(writer.write(path));

        tvtest::LogCapture log;
        DbfTable table;
        QVERIFY2(table.open(path), qPrintable(table.errorString()));
        DbfTable::Record record;
        for (int id = 1; id <= 2; ++id) {
            QVERIFY(table.next(&record));
            QCOMPARE(record.values[0], QVariant(text));
            QCOMPARE(record.values[1].toInt(), id);
        }
        QVERIFY(!table.next(&record));
        const QStringList warnings = log.messages(QStringLiteral("default")).filter(QStringLiteral("code page"));
        // The branch follows the table's own answer. The last check ties that answer to the row's
        // mark, so a wrong isKnown cannot pick the easier branch unnoticed.
        if (table.codePage().isKnown()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(warnings, QStringList{u"DBF table "_s + path + u": unknown code page mark 0x7b, read as windows-1252"_s});
        }
        QCOMPARE(table.codePage().isKnown(), mark != 0x7B);
    }

    // FoxPro keeps wall-clock times without a zone. Read in a zone with
    // daylight saving, a time inside the hour the clocks skip must come out
    // as stored, not moved an hour on as a local time would be.
    void wallClockTimesReadAsStored()
    {
        // Sydney's: the clocks go from 02:00 to 03:00 on 6 October 2024.
        const auto restore = tvtest::localZone(tvtest::sydneyZone);
        QTemporaryDir dir;
        tvtest::DbfWriter writer;
        writer.addField(QStringLiteral("seen"), 'T', 8);
        // The values are built in UTC, where 02:30 on that day exists; in Sydney's zone it does
        // not. The second one lies after the jump and shows that an ordinary time keeps its
        // seconds as well.
        writer.addRecord({QDateTime(QDate(2024, 10, 6), QTime(2, 30), QTimeZone::UTC)});
        writer.addRecord({QDateTime(QDate(2024, 10, 6), QTime(3, 30, 15), QTimeZone::UTC)});
        const QString path = dir.filePath(QStringLiteral("seen.dbf"));
        QVERIFY(writer.write(path));
        DbfTable table;
        QVERIFY2(table.open(path), qPrintable(table.errorString()));
        DbfTable::Record record;
        for (const char *stored : {"2024-10-06 02:30:00", "2024-10-06 03:30:15"}) {
            QVERIFY(table.next(&record));
            QCOMPARE(record.values[0].toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), QLatin1StringView(stored));
        }
    }

    // The three FoxPro forms become SQLite's; nothing else changes.
    void foxProBecomesSqlite_data()
    {
        QTest::addColumn<QString>("foxPro");
        QTest::addColumn<QString>("sqlite");
        // Single digits are padded, 2024/3/9 to 2024-03-09, because SQLite compares these dates as
        // text: '2024-3-9' would sort after '2024-03-10'.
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
        // Names come back in lower case, without repeats and in the order they first appear: drug
        // and DRUG are one entry, and column names are not listed.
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
        // Byte 4 is the lowest byte of the little-endian record count. The table holds three
        // records, so 4 promises one that is not there.
        moreRecords[4] = char(4);
        // The first 32 bytes, the fixed part of the header, stay; the rest becomes the letter A at
        // unchanged length, so a search for the end of the field list finds none.
        QByteArray noTerminator = t.left(32) + QByteArray(t.size() - 32, 'A');
        QTest::newRow("empty") << QByteArray() << m;
        QTest::newRow("header cut") << t.left(20) << m;
        QTest::newRow("not a FoxPro table") << wrongVersion << m;
        QTest::newRow("fewer records than counted") << moreRecords << m;
        QTest::newRow("field list without end") << noTerminator << m;
        QTest::newRow("memo file missing") << t << QByteArray();
        // An FPT file begins with a 512-byte header, so 600 bytes keep that whole and cut into the
        // memo data behind it.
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
        // An empty memo array stands for no memo file at all, so the reader gets a null pointer
        // instead of an empty device.
        const bool opened = reader.open(&tableDevice, memo.isEmpty() ? nullptr : &memoDevice);
        DbfTable::Record record;
        // A table may be refused by open or give out some records first; both are right as long as
        // an error text is left at the end. The check of opened keeps next from being called on a
        // table that was refused.
        while (opened && reader.next(&record)) {
        }
        QVERIFY(!reader.errorString().isEmpty());
    }
};

TV_TEST_MAIN(TestDbfTable)
#include "tst_dbftable.moc"
