// The book of records partners named and did not return: how long one is
// waited for, that giving it up is logged once by partner and id with its
// reason, what the pharmacy is told meanwhile, and that a read that leaves
// nothing out ends it all for that partner and kind, and nothing else.
#include "integration/handler/MissingItemBook.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Kind = MissingItemBook::Kind;

namespace {

const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));

tip::MissingItems items(const QStringList &ids)
{
    tip::MissingItems list;
    for (const QString &id : ids)
        list.append({id, QStringLiteral("never returned by GetScripts")});
    return list;
}

QStringList ids(const tip::MissingItems &list)
{
    QStringList names;
    for (const tip::MissingItem &item : list)
        names << item.sourceId;
    return names;
}

} // namespace

class TestMissingItemBook : public QObject
{
    Q_OBJECT

    QDateTime m_now;

    MissingItemBook makeBook(std::chrono::milliseconds bound = 4h)
    {
        return MissingItemBook(bound, [this] { return m_now; });
    }

private Q_SLOTS:
    void init() { m_now = start; }

    // A record is waited for from the first read that left it out until the
    // bound has passed, whichever reads come between; a later record has a
    // wait of its own.
    void aRecordIsWaitedForUntilTheBound_data()
    {
        QTest::addColumn<qint64>("afterMs");      // since the first read that left out a-1
        QTest::addColumn<QStringList>("awaited"); // of a-1 and a-2 (left out 1 h after a-1)
        QTest::newRow("an hour on") << qint64(3600 * 1000) << QStringList{"a-1", "a-2"};
        QTest::newRow("a moment before the bound") << qint64(4 * 3600 * 1000 - 1) << QStringList{"a-1", "a-2"};
        QTest::newRow("at the bound") << qint64(4 * 3600 * 1000) << QStringList{"a-2"};
        QTest::newRow("past the later one's bound") << qint64(5 * 3600 * 1000) << QStringList{};
    }

    void aRecordIsWaitedForUntilTheBound()
    {
        QFETCH(qint64, afterMs);
        QFETCH(QStringList, awaited);
        MissingItemBook book = makeBook();
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, items({"a-1"}))), QStringList{"a-1"});
        m_now = start.addSecs(3600);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, items({"a-1", "a-2"}))), (QStringList{"a-1", "a-2"}));
        m_now = start.addMSecs(afterMs);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, items({"a-1", "a-2"}))), awaited);
    }

    // Giving up is said once, by partner, kind and id with the reason;
    // reads that leave the record out after that are whole and say nothing.
    void givingUpIsLoggedOnce()
    {
        tvtest::LogCapture log;
        MissingItemBook book = makeBook(1h);
        book.leftOut("zsoftware", Kind::Invoices, {{"z-501", "order never returned"}});
        m_now = start.addSecs(3600);
        for (int read = 0; read < 3; ++read)
            QVERIFY(book.leftOut("zsoftware", Kind::Invoices, {{"z-501", "order never returned"}}).isEmpty());
        const QStringList gaveUp = log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP"));
        QCOMPARE(gaveUp,
                 QStringList{QStringLiteral("MissingItemBook    GAVE UP: zsoftware invoice z-501 order never returned, "
                                            "left out of every read since 2026-03-02T09:00:00.000; the polls go on "
                                            "without it")});
    }

    // The cause names what is waited for and until when, then what was
    // given up, and goes once reads of every kind left nothing out; each
    // change is signalled, and other partners are not touched.
    void theCauseLastsUntilAReadLeavesNothingOut()
    {
        MissingItemBook book = makeBook(1h);
        QSignalSpy changed(&book, &MissingItemBook::causeChanged);
        book.leftOut("minfos", Kind::Scripts, items({"MinfosID-7"}));
        QCOMPARE(book.cause("minfos"), QStringLiteral("Waiting until 2026-03-02 10:00 for records the partner named but did "
                                                      "not return: MinfosID-7 (never returned by GetScripts)"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("minfos"));

        // The same record again, within the bound: nothing new to tell.
        book.leftOut("minfos", Kind::Scripts, items({"MinfosID-7"}));
        QCOMPARE(changed.size(), 0);

        m_now = start.addSecs(3600);
        book.leftOut("minfos", Kind::Scripts, items({"MinfosID-7"}));
        book.leftOut("minfos", Kind::Invoices, {{"minfos-PO-3", "order never returned"}});
        QCOMPARE(book.cause("minfos"),
                 QStringLiteral("Waiting until 2026-03-02 11:00 for records the partner named but did not return: "
                                "minfos-PO-3 (order never returned)\n"
                                "Given up, never returned by the partner: MinfosID-7 (never returned by GetScripts)"));
        QVERIFY(book.cause("zsoftware").isEmpty());

        // A whole read of scripts ends only the scripts' part.
        changed.clear();
        book.leftOut("minfos", Kind::Scripts, {});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(book.cause("minfos"), QStringLiteral("Waiting until 2026-03-02 11:00 for records the partner named but "
                                                      "did not return: minfos-PO-3 (order never returned)"));
        book.leftOut("minfos", Kind::Invoices, {});
        QVERIFY(book.cause("minfos").isEmpty());
        QCOMPARE(changed.size(), 2);
        // A whole read with nothing to end says nothing.
        book.leftOut("minfos", Kind::Invoices, {});
        QCOMPARE(changed.size(), 2);
    }

    // After a whole read, a record left out again is waited for afresh.
    void aRecordLeftOutAgainIsWaitedForAfresh()
    {
        MissingItemBook book = makeBook(1h);
        book.leftOut("alpha", Kind::Scripts, items({"a-1"}));
        m_now = start.addSecs(3600);
        QVERIFY(book.leftOut("alpha", Kind::Scripts, items({"a-1"})).isEmpty());
        book.leftOut("alpha", Kind::Scripts, {});
        m_now = start.addSecs(2 * 3600);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, items({"a-1"}))), QStringList{"a-1"});
    }

    // A bound changed later applies to the records already waited for.
    void aNewBoundAppliesToEveryWait()
    {
        MissingItemBook book = makeBook(4h);
        book.leftOut("alpha", Kind::Scripts, items({"a-1"}));
        m_now = start.addSecs(2 * 3600);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, items({"a-1"}))), QStringList{"a-1"});
        book.setBound(1h);
        QVERIFY(book.leftOut("alpha", Kind::Scripts, items({"a-1"})).isEmpty());
    }
};

TV_TEST_MAIN(TestMissingItemBook)
#include "tst_missingitembook.moc"
