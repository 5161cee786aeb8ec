// The ledger run's verdict on a record: a register that holds any field
// otherwise than its partner last returned it (from the first delivery on,
// or left out, or one the partner never had) must fail, and so must a
// hand-off that gave it with a flag or a field of its own other than its
// poll asked for (the SQL register's IgnoreRemoved, a posting's
// ignore_removed); every record a posting carries is a delivery, twice when
// it carries it twice; and deliveries count as the sends a change called for
// only as far as its partner's changes call for them; every other delivery
// counts against the deliveries a record.
#include "tests/support/LedgerContent.h"
#include "tests/support/LedgerDeliveries.h"
#include "tests/support/LedgerJudge.h"
#include "tests/support/LedgerTerminalPolls.h"
#include "tests/support/TestMain.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <QtTest/QTest>

using tvtest::LedgerDeliveries;
using tvtest::LedgerJudge;
using tvtest::LedgerTerminalPolls;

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
                           int deliveries = 1, int contentChanges = 0, int partnerChanges = 0, int lostResends = 0,
                           int terminalSends = 0)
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
    record.terminalSends = terminalSends;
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
        // A terminal's window the agent no longer holds sends what it reads
        // again, as the terminal asked.
        QTest::newRow("sent again by a terminal's poll") << record(a, a, a, 2, 0, 0, 0, 1) << QStringList() << 0 << 1;
        QTest::newRow("sent again by two terminals' polls") << record(a, a, a, 3, 0, 0, 0, 2) << QStringList() << 0
                                                             << 1;
        QTest::newRow("sent more often than by terminals' polls")
            << record(a, a, a, 4, 0, 0, 0, 1) << QStringList() << 0 << 3;
        QTest::newRow("first delivered by a terminal's poll") << record(a, a, a, 1, 0, 0, 0, 1) << QStringList() << 0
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
        QCOMPARE(judge.askedSends(), record.deliveries - changeSends - record.lostResends - mostDeliveries);
    }

    // A run whose faults missed a kind has not shown what the agent does in
    // it, however well its ledger holds.
    void everyKindOfFaultMet_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("met");
        QTest::addColumn<QStringList>("notMet");
        const QString stopped = QStringLiteral("register server stopped");
        const QString failed = QStringLiteral("a changed record stored in a hand-off that then failed");
        const QString terminal = QStringLiteral("a terminal's window to now, its hand-off failed");
        QTest::newRow("every kind met") << QStringList{stopped, failed} << QStringList{stopped, failed} << QStringList();
        QTest::newRow("one kind met not at all")
            << QStringList{stopped, failed, terminal} << QStringList{stopped, terminal} << QStringList{failed};
        QTest::newRow("none met") << QStringList{stopped, failed} << QStringList() << QStringList{stopped, failed};
        QTest::newRow("a kind met that the run was not to meet")
            << QStringList{stopped} << QStringList{stopped, terminal} << QStringList();
    }

    void everyKindOfFaultMet()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, met);
        QFETCH(QStringList, notMet);
        LedgerJudge judge;
        for (int i = 0; i < 20; ++i)
            judge.judge(record(script(), script(), script()));
        QMap<QString, int> times;
        for (const QString &kind : std::as_const(met))
            times.insert(kind, 2);
        // A count of none is none.
        for (const QString &kind : std::as_const(notMet))
            times.insert(kind, 0);
        judge.judgeFaults(kinds, times);
        QCOMPARE(judge.faultKindsNotMet(), notMet);
        QCOMPARE(judge.goalsMet(), notMet.isEmpty());
        const QString problems = judge.problems().join(u'\n');
        for (const QString &kind : std::as_const(notMet))
            QVERIFY2(problems.contains(kind), qPrintable(problems));
        QCOMPARE(judge.problems().isEmpty(), notMet.isEmpty());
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

    // A posting's records each reach the cloud register, as each call of the
    // SQL register's routine does: a record posted twice is two deliveries,
    // and copies that differ are two, the second other content.
    void everyRecordOfAPostingIsADelivery_data()
    {
        QTest::addColumn<QList<QJsonArray>>("postings");
        QTest::addColumn<int>("deliveries");
        QTest::addColumn<int>("contentChanges");

        const QJsonObject a = cloudScript(false);
        const QJsonObject b = cloudScript(true);
        const QJsonObject other = with(a, QStringLiteral("source_id"), QStringLiteral("ledger-8"));
        QTest::newRow("once") << QList<QJsonArray>{{a}} << 1 << 0;
        QTest::newRow("twice in one posting") << QList<QJsonArray>{{a, a}} << 2 << 0;
        QTest::newRow("twice among others") << QList<QJsonArray>{{other, a, other, a}} << 2 << 0;
        QTest::newRow("copies that differ in one posting") << QList<QJsonArray>{{a, b}} << 2 << 1;
        QTest::newRow("once in each of two postings") << QList<QJsonArray>{{a}, {a}} << 2 << 0;
    }

    void everyRecordOfAPostingIsADelivery()
    {
        QFETCH(QList<QJsonArray>, postings);
        QFETCH(int, deliveries);
        QFETCH(int, contentChanges);

        LedgerDeliveries received;
        for (const QJsonArray &records : std::as_const(postings)) {
            const QJsonObject body{{QStringLiteral("ignore_removed"), false}, {QStringLiteral("prescriptions"), records}};
            for (const LedgerDeliveries::Delivery &delivery : LedgerDeliveries::ofPosting(body, false))
                if (delivery.source == QLatin1String("ledger-7"))
                    received.add(delivery);
        }
        LedgerJudge::Record record;
        record.key = QStringLiteral("ledger-7");
        record.returned = postings.constLast().last().toObject();
        received.fill(record);
        QCOMPARE(record.deliveries, deliveries);
        QCOMPARE(record.contentChanges, contentChanges);

        // Sent again without a change at its partner, a record is over its
        // goal on its own.
        LedgerJudge judge;
        judge.judge(record);
        QCOMPARE(judge.deliveries(), deliveries);
        QCOMPARE(judge.perRecordMet(), deliveries == 1);
    }

    // What a hand-off gives the register besides the record, of every
    // delivery: the SQL register's IgnoreRemoved argument of each call, the
    // fields of each posting to the cloud besides its records. The run's
    // polls ask for removed records not to be ignored.
    void everyFieldOfAHandOffIsJudged_data()
    {
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("key");
        // Each hand-off's own fields, one hand-off a delivery.
        QTest::addColumn<QList<QJsonObject>>("handOffs");
        // The field the verdict must name; empty when the record holds.
        QTest::addColumn<QString>("wrong");

        const QString script = QStringLiteral("ledger-7");
        const QString invoice = QStringLiteral("invoice ledger-invoice-9");
        const QJsonObject sqlAsked{{QStringLiteral("IgnoreRemoved"), false}};
        const QJsonObject sqlIgnoring{{QStringLiteral("IgnoreRemoved"), true}};
        const QJsonObject cloudAsked{{QStringLiteral("ignore_removed"), false}};
        const QJsonObject cloudIgnoring{{QStringLiteral("ignore_removed"), true}};
        QTest::newRow("SQL: as its poll asked") << false << script << QList<QJsonObject>{sqlAsked} << QString();
        QTest::newRow("SQL: IgnoreRemoved true")
            << false << script << QList<QJsonObject>{sqlIgnoring} << QStringLiteral("IgnoreRemoved");
        QTest::newRow("SQL: IgnoreRemoved true in an earlier call")
            << false << script << QList<QJsonObject>{sqlIgnoring, sqlAsked} << QStringLiteral("IgnoreRemoved");
        QTest::newRow("SQL: an invoice with IgnoreRemoved true")
            << false << invoice << QList<QJsonObject>{sqlIgnoring} << QStringLiteral("IgnoreRemoved");
        QTest::newRow("cloud: as its poll asked") << true << script << QList<QJsonObject>{cloudAsked} << QString();
        QTest::newRow("cloud: ignore_removed true")
            << true << script << QList<QJsonObject>{cloudIgnoring} << QStringLiteral("ignore_removed");
        QTest::newRow("cloud: ignore_removed true in an earlier posting")
            << true << script << QList<QJsonObject>{cloudIgnoring, cloudAsked} << QStringLiteral("ignore_removed");
        QTest::newRow("cloud: ignore_removed left out")
            << true << script << QList<QJsonObject>{QJsonObject()} << QStringLiteral("ignore_removed");
        QTest::newRow("cloud: an invoice with ignore_removed true")
            << true << invoice << QList<QJsonObject>{cloudIgnoring} << QStringLiteral("ignore_removed");
        QTest::newRow("cloud: a single prescription beside the list")
            << true << script
            << QList<QJsonObject>{with(cloudAsked, QStringLiteral("prescription"),
                                       QJsonObject{{QStringLiteral("source_id"), QStringLiteral("ledger-8")}})}
            << QStringLiteral("prescription");
    }

    void everyFieldOfAHandOffIsJudged()
    {
        QFETCH(bool, cloud);
        QFETCH(QString, key);
        QFETCH(QList<QJsonObject>, handOffs);
        QFETCH(QString, wrong);

        const bool invoices = key.startsWith(QLatin1String("invoice "));
        const QJsonObject returned = tvtest::LedgerContent::expected(
            key, enteredAt(), false, cloud ? tvtest::LedgerContent::Form::Cloud : tvtest::LedgerContent::Form::Sql);
        // The record itself as its partner returned it: what the register
        // is given of the hand-off is the row's.
        QJsonObject fields = returned;
        for (const QString &flag : {QStringLiteral("IgnoreRemoved"), QStringLiteral("ignore_removed")})
            fields.remove(flag);
        LedgerDeliveries received;
        for (const QJsonObject &handOff : std::as_const(handOffs)) {
            QList<LedgerDeliveries::Delivery> deliveries;
            if (cloud) {
                QJsonObject body = handOff;
                body.insert(invoices ? QStringLiteral("invoices") : QStringLiteral("prescriptions"), QJsonArray{fields});
                deliveries = LedgerDeliveries::ofPosting(body, invoices);
            } else {
                QJsonObject arguments = fields;
                for (auto it = handOff.begin(); it != handOff.end(); ++it)
                    arguments.insert(it.key(), it.value());
                deliveries = {LedgerDeliveries::ofCall(arguments, invoices)};
            }
            for (const LedgerDeliveries::Delivery &delivery : std::as_const(deliveries))
                received.add(delivery);
        }
        LedgerJudge::Record record;
        record.key = key;
        record.returned = returned;
        received.fill(record);
        QCOMPARE(record.deliveries, int(handOffs.size()));

        LedgerJudge judge;
        judge.judge(record);
        const QString problems = judge.problems().join(u'\n');
        QVERIFY2(judge.differing() == (wrong.isEmpty() ? 0 : 1), qPrintable(problems));
        if (!wrong.isEmpty())
            QVERIFY2(problems.contains(wrong), qPrintable(problems));
    }

    // A terminal's poll sends again what it reads, as the terminal asked,
    // once a poll; what it sends twice, and what the scheduled polls around
    // it send, nobody asked for. Each step is a poll's reads beginning
    // ("terminal", "scheduled") or a record the register is given ("a",
    // the judged one; "b", another).
    void deliveriesATerminalAskedFor_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("terminalSends");
        QTest::addColumn<int>("mostDeliveries");
        const auto steps = [](const char *text) { return QString::fromLatin1(text).split(u' '); };
        QTest::newRow("sent again by a terminal's poll") << steps("scheduled a terminal a") << 1 << 1;
        QTest::newRow("sent twice by one terminal's poll") << steps("scheduled a terminal a a") << 1 << 2;
        QTest::newRow("sent again by two terminals' polls") << steps("scheduled a terminal a terminal a") << 2 << 1;
        QTest::newRow("sent again by the scheduled poll after a terminal's")
            << steps("scheduled a terminal b scheduled a") << 0 << 2;
        QTest::newRow("first delivered by a terminal's poll") << steps("terminal a") << 1 << 1;
        QTest::newRow("by scheduled polls only") << steps("scheduled a scheduled b a") << 0 << 2;
    }

    void deliveriesATerminalAskedFor()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, terminalSends);
        QFETCH(int, mostDeliveries);
        const QString key = QStringLiteral("ledger-7");
        LedgerTerminalPolls sends;
        int deliveries = 0;
        for (const QString &step : std::as_const(steps)) {
            if (step == QLatin1String("terminal") || step == QLatin1String("scheduled")) {
                sends.pollRead(step == QLatin1String("terminal"));
            } else {
                sends.delivered(step == QLatin1String("a") ? key : QStringLiteral("ledger-8"));
                deliveries += step == QLatin1String("a");
            }
        }
        QCOMPARE(sends.sendsOf(key), terminalSends);

        LedgerJudge judge;
        judge.judge(record(script(), script(), script(), deliveries, 0, 0, 0, sends.sendsOf(key)));
        QCOMPARE(judge.mostDeliveries(), mostDeliveries);
    }

    // A record its partner never returns is given up once a wait. A
    // terminal's poll over a window the mark has passed names it again once
    // the agent let it go, and may wait for it afresh and give it up again;
    // nothing else may. A terminal's poll runs from 10:00:10 to 10:00:11,
    // and one more from 10:00:20 on; the bound is 2 s. Each wait is given as
    // the moment its give-up says it began, "-" for none.
    void aRecordNeverReturnedIsGivenUpOnceAWait_data()
    {
        QTest::addColumn<QStringList>("waits");
        QTest::addColumn<bool>("holds");
        const auto waits = [](const char *text) { return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts); };
        QTest::newRow("given up once") << waits("10:00:00.000") << true;
        QTest::newRow("never given up") << waits("") << false;
        QTest::newRow("one wait given up twice") << waits("10:00:00.000 10:00:00.000") << false;
        QTest::newRow("waited for afresh by a terminal's poll")
            << waits("10:00:00.000 10:00:10.500") << true;
        QTest::newRow("waited for afresh by the poll still running") << waits("10:00:00.000 10:00:25.000") << true;
        QTest::newRow("waited for afresh by two terminals' polls")
            << waits("10:00:00.000 10:00:10.500 10:00:20.100") << true;
        QTest::newRow("waited for afresh by a scheduled poll") << waits("10:00:00.000 10:00:15.000") << false;
        QTest::newRow("waited for afresh within the first wait's bound")
            << waits("10:00:09.000 10:00:10.500") << false;
        QTest::newRow("a give-up that says no moment") << waits("10:00:00.000 -") << false;
    }

    void aRecordNeverReturnedIsGivenUpOnceAWait()
    {
        QFETCH(QStringList, waits);
        QFETCH(bool, holds);
        const QDate day(2025, 3, 4);
        const auto moment = [&](const QString &time) {
            return time == u"-" ? QDateTime() : QDateTime(day, QTime::fromString(time, QStringLiteral("hh:mm:ss.zzz")));
        };
        LedgerTerminalPolls polls;
        polls.pollRead(false, moment(QStringLiteral("10:00:09.000")));
        polls.pollRead(true, moment(QStringLiteral("10:00:10.000")));
        polls.pollRead(false, moment(QStringLiteral("10:00:11.000")));
        polls.pollRead(true, moment(QStringLiteral("10:00:20.000")));
        QList<QDateTime> since;
        for (const QString &wait : std::as_const(waits))
            since << moment(wait);
        const QString problem =
            LedgerJudge::giveUpsProblem(QStringLiteral("MinfosID-7"), since, std::chrono::seconds(2), polls.polls());
        QVERIFY2(problem.isEmpty() == holds, qPrintable(problem));
        if (!holds)
            QVERIFY2(problem.startsWith(QStringLiteral("MinfosID-7, which its partner never returned, was named as "
                                                       "given up %1 times in the log")
                                            .arg(waits.size())),
                     qPrintable(problem));
    }

private:
    static QDateTime enteredAt() { return QDateTime(QDate(2025, 3, 4), QTime(10, 11, 12, 345)); }

    // A script of the test integration as the cloud register is posted it,
    // or changed at its partner.
    static QJsonObject cloudScript(bool changed)
    {
        QJsonObject record = tvtest::LedgerContent::expected(QStringLiteral("ledger-7"), enteredAt(), changed,
                                                             tvtest::LedgerContent::Form::Cloud);
        record.remove(QStringLiteral("ignore_removed"));
        return record;
    }
};

TV_TEST_MAIN(TestLedgerJudge)
#include "tst_ledgerjudge.moc"
