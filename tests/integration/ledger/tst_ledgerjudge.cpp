// The ledger run's verdict on a record: a register that holds any field
// otherwise than its partner last returned it (from the first delivery on,
// or left out, or one the partner never had) must fail, and deliveries count
// as the sends a change called for only as far as its partner's changes call
// for them; every other delivery counts against the deliveries a record.
#include "tests/support/LedgerContent.h"
#include "tests/support/LedgerJudge.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QtTest/QTest>

using tvtest::LedgerJudge;

namespace {

// A script as its partner returns it, in the SQL register's names.
QJsonObject script()
{
    return QJsonObject{{QStringLiteral("IntegrationQueueSourceID"), QStringLiteral("ledger-7")},
                       {QStringLiteral("ScriptNumber"), QStringLiteral("L7")},
                       {QStringLiteral("PatientFirstName"), QStringLiteral("Ann")},
                       {QStringLiteral("PatientLastName"), QStringLiteral("Lee")},
                       {QStringLiteral("PatientCity"), QStringLiteral("Brisbane")},
                       {QStringLiteral("PatientEmail"), QStringLiteral("ann@example.org")},
                       {QStringLiteral("DispensedDate"), QStringLiteral("2025-03-04 10:11:12:345")},
                       {QStringLiteral("IncomingProductName"), QStringLiteral("Amoxil")},
                       {QStringLiteral("Quantity"), 2.0},
                       {QStringLiteral("IsDeleted"), false}};
}

// The same script changed at its partner: voided, its product renamed.
QJsonObject changed()
{
    QJsonObject record = script();
    record.insert(QStringLiteral("IsDeleted"), true);
    record.insert(QStringLiteral("IncomingProductName"), QStringLiteral("Amoxil Forte"));
    return record;
}

QJsonObject with(QJsonObject record, const QString &field, const QJsonValue &value)
{
    if (value.isUndefined())
        record.remove(field);
    else
        record.insert(field, value);
    return record;
}

// An invoice as the cloud holds it, its lines nested.
QJsonObject invoice(double quantity)
{
    return QJsonObject{{QStringLiteral("source_id"), QStringLiteral("z-9")},
                       {QStringLiteral("invoice_number"), QStringLiteral("9")},
                       {QStringLiteral("products"),
                        QJsonArray{QJsonObject{{QStringLiteral("product_tpp"), QStringLiteral("TPP-9")},
                                               {QStringLiteral("quantity"), quantity}}}}};
}

LedgerJudge::Record record(const QJsonObject &returned, const QJsonObject &first, const QJsonObject &held,
                           int deliveries = 1, int contentChanges = 0, int partnerChanges = 0, int lostResends = 0)
{
    LedgerJudge::Record record;
    record.key = returned.value(QStringLiteral("IntegrationQueueSourceID"))
                     .toString(returned.value(QStringLiteral("source_id")).toString());
    record.returned = returned;
    record.first = first;
    record.held = held;
    record.deliveries = deliveries;
    record.contentChanges = contentChanges;
    record.partnerChanges = partnerChanges;
    record.lostResends = lostResends;
    return record;
}

} // namespace

class TestLedgerJudge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // As the ledger run keeps it.
    void initTestCase() { tvtest::LedgerContent::keepPharmacyTime(); }

    void oneRecord_data()
    {
        QTest::addColumn<LedgerJudge::Record>("record");
        // The fields the verdict must name, none when the record holds.
        QTest::addColumn<QStringList>("wrong");
        QTest::addColumn<int>("changeSends");
        QTest::addColumn<int>("mostDeliveries");

        const QJsonObject a = script();
        const QJsonObject b = changed();
        QTest::newRow("as its partner returned it") << record(a, a, a) << QStringList() << 0 << 1;
        QTest::newRow("a field wrong from the first delivery")
            << record(a, with(a, QStringLiteral("PatientCity"), QStringLiteral("QLD")),
                      with(a, QStringLiteral("PatientCity"), QStringLiteral("QLD")))
            << QStringList{QStringLiteral("PatientCity")} << 0 << 1;
        QTest::newRow("voided and renamed from the first delivery")
            << record(a, b, b) << QStringList{QStringLiteral("IncomingProductName"), QStringLiteral("IsDeleted")} << 0
            << 1;
        QTest::newRow("a field left out from the first delivery")
            << record(a, with(a, QStringLiteral("PatientEmail"), QJsonValue::Undefined),
                      with(a, QStringLiteral("PatientEmail"), QJsonValue::Undefined))
            << QStringList{QStringLiteral("PatientEmail")} << 0 << 1;
        QTest::newRow("a field its partner never returned")
            << record(a, with(a, QStringLiteral("PatientMobile"), QStringLiteral("0400")),
                      with(a, QStringLiteral("PatientMobile"), QStringLiteral("0400")))
            << QStringList{QStringLiteral("PatientMobile")} << 0 << 1;
        QTest::newRow("a field of another type")
            << record(a, with(a, QStringLiteral("Quantity"), QStringLiteral("2")),
                      with(a, QStringLiteral("Quantity"), QStringLiteral("2")))
            << QStringList{QStringLiteral("Quantity")} << 0 << 1;
        QTest::newRow("an invoice line wrong from the first delivery")
            << record(invoice(2), invoice(20), invoice(20)) << QStringList{QStringLiteral("products")} << 0 << 1;
        QTest::newRow("a change its partner took back, kept")
            << record(a, a, b, 2, 1, 2) << QStringList{QStringLiteral("IncomingProductName"), QStringLiteral("IsDeleted")}
            << 1 << 1;
        QTest::newRow("a change, a field it did not touch lost with it")
            << record(b, a, with(b, QStringLiteral("PatientFirstName"), QStringLiteral("Lee")), 2, 1, 1)
            << QStringList{QStringLiteral("PatientFirstName")} << 1 << 1;
        QTest::newRow("a change sent") << record(b, a, b, 2, 1, 1) << QStringList() << 1 << 1;
        QTest::newRow("a change and its undoing sent") << record(a, a, a, 3, 2, 2) << QStringList() << 2 << 1;
        QTest::newRow("a re-send of other content without a change at the partner")
            << record(a, a, a, 3, 2, 0) << QStringList() << 0 << 3;
        QTest::newRow("copies a, b at every poll of a script its partner changed twice")
            << record(a, a, a, 21, 20, 2) << QStringList() << 2 << 19;
        QTest::newRow("the same content at every poll") << record(a, a, a, 12, 0, 0) << QStringList() << 0 << 12;
        QTest::newRow("a change sent twice") << record(b, a, b, 3, 2, 1) << QStringList() << 1 << 2;
        QTest::newRow("a re-send of what a failed hand-off stored") << record(a, a, a, 2, 0, 0, 1) << QStringList() << 0
                                                                     << 1;
    }

    void oneRecord()
    {
        QFETCH(LedgerJudge::Record, record);
        QFETCH(QStringList, wrong);
        QFETCH(int, changeSends);
        QFETCH(int, mostDeliveries);

        LedgerJudge judge;
        judge.judge(record);
        const QString problems = judge.problems().join(u'\n');
        QCOMPARE(judge.records(), 1);
        QCOMPARE(judge.differing(), wrong.isEmpty() ? 0 : 1);
        for (const QString &field : std::as_const(wrong))
            QVERIFY2(problems.contains(field), qPrintable(problems));
        if (!wrong.isEmpty())
            QVERIFY2(problems.startsWith(record.key + QStringLiteral(" differs at the end: ")), qPrintable(problems));
        else
            QVERIFY2(problems.isEmpty(), qPrintable(problems));
        QCOMPARE(judge.deliveries(), record.deliveries);
        QCOMPARE(judge.changeSends(), changeSends);
        QCOMPARE(judge.lostResends(), record.lostResends);
        QCOMPARE(judge.mostDeliveries(), mostDeliveries);
    }

    // The goal holds the deliveries of all records on average: 20 records
    // delivered once and others delivered twice with other content, for
    // which no partner changed anything.
    void deliveriesARecord_data()
    {
        QTest::addColumn<int>("resent");
        QTest::addColumn<bool>("met");
        QTest::newRow("none") << 0 << true;
        QTest::newRow("one in 21") << 1 << true;
        QTest::newRow("two in 22") << 2 << false;
    }

    void deliveriesARecord()
    {
        QFETCH(int, resent);
        QFETCH(bool, met);
        LedgerJudge judge;
        for (int i = 0; i < 20; ++i)
            judge.judge(record(script(), script(), script()));
        for (int i = 0; i < resent; ++i)
            judge.judge(record(script(), changed(), script(), 2, 1, 0));
        QCOMPARE(judge.records(), 20 + resent);
        QCOMPARE(judge.perRecord(), double(20 + 2 * resent) / (20 + resent));
        QCOMPARE(judge.perRecordMet(), met);
    }

    // A record sent at every poll is a fault however many others went
    // once: a thousand records delivered once and one delivered again and
    // again, for which no partner changed anything.
    void oneRecordOverAndOver_data()
    {
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<bool>("met");
        QTest::newRow("once") << 1 << true;
        QTest::newRow("three times, as the runs' worst record") << 3 << true;
        QTest::newRow("at every poll of a run") << 40 << false;
    }

    void oneRecordOverAndOver()
    {
        QFETCH(int, deliveries);
        QFETCH(bool, met);
        LedgerJudge judge;
        for (int i = 0; i < 1000; ++i)
            judge.judge(record(script(), script(), script()));
        judge.judge(record(script(), script(), script(), deliveries));
        QCOMPARE(judge.mostDeliveries(), deliveries);
        QVERIFY2(judge.perRecord() <= LedgerJudge::perRecordGoal, "the average alone holds");
        QCOMPARE(judge.perRecordMet(), met);
    }

    // A moment the register keeps in the pharmacy's local time (the SQL
    // register's dispensed date) or in UTC (the cloud's), given in the other
    // one: the run's records must tell them apart, as a pharmacy's clock does.
    void momentInTheOtherZone_data()
    {
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("given");
        const QDateTime entered(QDate(2025, 3, 4), QTime(10, 11, 12, 345), QTimeZone::UTC);
        QTest::newRow("SQL: the dispensed date in UTC")
            << false << QStringLiteral("DispensedDate") << entered.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
        QTest::newRow("cloud: the dispensed date in local time")
            << true << QStringLiteral("dispensed_date")
            << entered.toLocalTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss'Z'"));
    }

    void momentInTheOtherZone()
    {
        QFETCH(bool, cloud);
        QFETCH(QString, field);
        QFETCH(QString, given);
        const QDateTime entered(QDate(2025, 3, 4), QTime(10, 11, 12, 345), QTimeZone::UTC);
        const QString key = QStringLiteral("ledger-7");
        const QJsonObject returned = tvtest::LedgerContent::expected(
            key, entered, false, cloud ? tvtest::LedgerContent::Form::Cloud : tvtest::LedgerContent::Form::Sql);
        QVERIFY2(returned.contains(field), qPrintable(field));
        const QJsonObject held = with(returned, field, given);
        LedgerJudge::Record wrong = record(returned, held, held);
        wrong.key = key;
        LedgerJudge judge;
        judge.judge(wrong);
        QVERIFY2(judge.differing() == 1,
                 qPrintable(QStringLiteral("%1 given as %2 passes, its partner returned %3")
                                .arg(field, given, returned.value(field).toString())));
    }
};

TV_TEST_MAIN(TestLedgerJudge)
#include "tst_ledgerjudge.moc"
