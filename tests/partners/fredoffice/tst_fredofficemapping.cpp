// Fred drug codes to AMT TPPs: the table built into the program, a generated
// table of the full size in the same format, and Fred Dispense's own table
// on a copy of the Fred fixture folder. Catches a table read on every
// look-up or never again after a failure, codes matched without regard to
// case, a header or line end that is lost, a built-in table in another
// format, and Fred Dispense ignored while active or asked while inactive.
#include "backend/settings/SettingsStore.h"
#include "partners/fred/FredApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "tests/support/FredFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

const QString mapSize = QStringLiteral("default|info|FredOfficeApi::buildAMTDrugMapping(): Map size: ");
const QString unreadable = QStringLiteral("default|info|FredOfficeApi::buildAMTDrugMapping(): Unable to read mapping file");
const QString notFound =
    QStringLiteral("default|info|FredOfficeApi::getFredOfficeMapping(): Unable to find AMT mapping for Fred Drug Code:");

// A table of the full size in the built-in table's format: the header, the
// rows the built-in table holds, PLAIN (which Fred Dispense's fixture maps
// to TPP-PLAIN) and generated codes, with Windows line ends and none after
// the last line.
QByteArray generatedTable()
{
    QList<QByteArray> lines{"FredDrugCode\tAMTTPP",          "3TC1\t12734011000036103", "ABAC5\t933531000168102",
                            "BONE1\t13168011000036102",      "ISUP3\t36749011000036100", "ZZZZ13\t652331000168103",
                            "PLAIN\t100000000000000001"};
    for (int i = 0; lines.size() < 9591; ++i)
        lines << QByteArray("Q%1\t%2").replace("%1", QByteArray::number(10000 + i)).replace(
            "%2", QByteArray::number(Q_INT64_C(900000000000) + i));
    return lines.join("\r\n");
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestFredOfficeMapping : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_table;

    // Fred Dispense on a copy of its fixture folder, active or not.
    std::unique_ptr<FredApi> fred(bool active)
    {
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), tvtest::copyFredFolder(QStringLiteral(TV_TEST_DATA_DIR "/fred/analytics/DBFS"), m_dir.path() + QStringLiteral("/f") + QString::number(++m_copies)));
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiEnabled"), active);
        auto api = std::make_unique<FredApi>();
        api->loadSettings();
        return api;
    }
    int m_copies = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_table = m_dir.filePath(QStringLiteral("Fredcodeamt.txt"));
        QVERIFY(write(m_table, generatedTable()));
    }

    void init() { tv::settings::open()->clear(); }

    // The built-in table: a header and rows of a code and a TPP, one tab
    // between them, Windows line ends and none after the last line.
    void builtInTableIsInItsFormat()
    {
        QFile file(FredOfficeApi::amtMappingResource());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.endsWith('\n'));
        const QList<QByteArray> lines = bytes.split('\n');
        QCOMPARE(lines.constFirst(), QByteArray("FredDrugCode\tAMTTPP\r"));
        static const QRegularExpression row(QStringLiteral(R"(^[A-Z0-9/-]{4,6}\t[0-9]{12,18}$)"));
        QSet<QByteArray> codes;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (i + 1 < lines.size()) {
                QVERIFY2(line.endsWith('\r'), line.constData());
                line.chop(1);
            }
            QVERIFY2(row.match(QString::fromLatin1(line)).hasMatch(), line.constData());
            const QByteArray code = line.left(line.indexOf('\t'));
            QVERIFY2(!codes.contains(code), code.constData());
            codes << code;
        }
        QVERIFY(codes.contains("3TC1"));
    }

    // With Fred Dispense inactive the built-in table answers, read once, the
    // header an entry like the others; codes match exactly.
    void builtInTableAnswers_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("tpp");
        QTest::newRow("3TC1") << "3TC1" << "12734011000036103";
        QTest::newRow("first of the rows") << "ZZZZ13" << "652331000168103";
        QTest::newRow("the header") << "FredDrugCode" << "AMTTPP";
        QTest::newRow("lower case") << "3tc1" << "";
        QTest::newRow("a blank behind") << "3TC1 " << "";
        QTest::newRow("empty") << "" << "";
    }

    void builtInTableAnswers()
    {
        QFETCH(QString, code);
        QFETCH(QString, tpp);
        const auto inactive = fred(false);
        QVERIFY(!inactive->isActive());
        FredOfficeApi api(inactive.get());
        tvtest::LogCapture log;
        QCOMPARE(api.getFredOfficeMapping(code), tpp);
        QCOMPARE(api.getFredOfficeMapping(code), tpp);
        QStringList expected{mapSize + QStringLiteral("6")};
        if (tpp.isEmpty())
            expected << notFound + code << notFound + code;
        QCOMPARE(log.lines(), expected);
    }

    // A table of the full size loads whole, once.
    void fullTableLoadsOnce()
    {
        FredOfficeApi api(nullptr);
        api.setAmtMappingFile(m_table);
        tvtest::LogCapture log;
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("3TC1")), QStringLiteral("12734011000036103"));
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("Q19583")), QStringLiteral("900000009583"));
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("FredDrugCode")), QStringLiteral("AMTTPP"));
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("3tc1")), QString());
        QCOMPARE(log.lines(), (QStringList{mapSize + QStringLiteral("9591"), notFound + QStringLiteral("3tc1")}));
    }

    // A table that cannot be read leaves the map empty; every look-up tries
    // again, and the first that can read it fills the map.
    void unreadableTableIsTriedAgain()
    {
        FredOfficeApi api(nullptr);
        const QString later = m_dir.filePath(QStringLiteral("later.txt"));
        api.setAmtMappingFile(later);
        tvtest::LogCapture log;
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("3TC1")), QString());
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("3TC1")), QString());
        const QStringList failed{unreadable, mapSize + QStringLiteral("0"), notFound + QStringLiteral("3TC1")};
        QCOMPARE(log.lines(), failed + failed);
        QVERIFY(write(later, "FredDrugCode\tAMTTPP\r\n3TC1\t12734011000036103\r\n\r\nBONE1 \t 13168011000036102"));
        log.clear();
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("3TC1")), QStringLiteral("12734011000036103"));
        // Runs of white space separate, empty lines hold nothing.
        QCOMPARE(api.getFredOfficeMapping(QStringLiteral("BONE1")), QStringLiteral("13168011000036102"));
        QCOMPARE(log.lines(), QStringList{mapSize + QStringLiteral("3")});
    }

    // With Fred Dispense active, its TPP wins over the table's; a code it
    // does not know falls through to the table.
    void activeFredDispenseAnswersFirst_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("tpp");
        QTest::newRow("active, known to both") << true << "PLAIN" << "TPP-PLAIN";
        QTest::newRow("active, known to the table only") << true << "3TC1" << "12734011000036103";
        QTest::newRow("inactive: the table") << false << "PLAIN" << "100000000000000001";
        QTest::newRow("active, known to Fred only") << true << "GEN1" << "TPP-GEN1";
    }

    void activeFredDispenseAnswersFirst()
    {
        QFETCH(bool, active);
        QFETCH(QString, code);
        QFETCH(QString, tpp);
        const auto dispense = fred(active);
        QCOMPARE(dispense->isActive(), active);
        FredOfficeApi api(dispense.get());
        api.setAmtMappingFile(m_table);
        QCOMPARE(api.getFredOfficeMapping(code), tpp);
    }
};

TV_TEST_MAIN(TestFredOfficeMapping)
#include "tst_fredofficemapping.moc"
