// The book of records partners named and did not return: how long one is
// waited for, that giving it up is logged once by partner and id with its
// reason, what the pharmacy is told meanwhile, that a wait ends only by its
// own record (returned, or no longer named by a read that covers the window
// it was missed in) and never by a read of another window, where a record
// first missed lies (never after a read that left it out while it had not
// reached the register), that a record named again lies where every read
// that names it puts it, that a record missed both ways (named, and left out
// without a word) is waited for once, that a record a read returned is left
// out only once reads in a row reach over that read, where the records
// reads waited for still hold the mark, that what the reads from the mark
// can no longer name is forgotten so a steady trickle of voided records
// keeps the book small, and which stored bounds are taken.
#include "integration/handler/MissingItemBook.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Kind = MissingItemBook::Kind;
using Window = MissingItemBook::Window;
using Read = MissingItemBook::Read;

namespace {

const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));

QDateTime at(int hour, int minute)
{
    return QDateTime(start.date(), QTime(hour, minute));
}

tip::MissingItems items(const QStringList &ids)
{
    tip::MissingItems list;
    for (const QString &id : ids)
        list.append({id, QStringLiteral("never returned by GetScripts")});
    return list;
}

// What a read returned: these records, dated `dated` (by default none of
// them has a date of its own).
MissingItemBook::Returned records(const QStringList &ids, const QDateTime &dated = {})
{
    MissingItemBook::Returned returned;
    for (const QString &id : ids)
        returned.insert(id, dated);
    return returned;
}

QStringList ids(const MissingItemBook::Awaited &awaited)
{
    QStringList names;
    for (const tip::MissingItem &item : awaited.items)
        names << item.sourceId;
    return names;
}

// The polls from the mark at 09:00 read up to the moment they run.
Window fromMark(const QDateTime &to)
{
    return {start, to};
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

    // A read from the mark, now, that returned nothing and missed `missing`.
    MissingItemBook::Awaited poll(MissingItemBook &book, const QStringList &missing, Kind kind = Kind::Scripts,
                                  const QString &partner = QStringLiteral("alpha"))
    {
        return book.leftOut(partner, kind, fromMark(m_now), {}, items(missing), Read::Poll);
    }

private Q_SLOTS:
    void init() { m_now = start.addSecs(300); }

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
        const QDateTime first = m_now;
        QCOMPARE(ids(poll(book, {"a-1"})), QStringList{"a-1"});
        m_now = first.addSecs(3600);
        QCOMPARE(ids(poll(book, {"a-1", "a-2"})), (QStringList{"a-1", "a-2"}));
        m_now = first.addMSecs(afterMs);
        QCOMPARE(ids(poll(book, {"a-1", "a-2"})), awaited);
    }

    // Giving up is said once, by partner, kind and id with the reason;
    // reads that leave the record out after that are whole and say nothing.
    // So also once the polls from the mark read on past where the record
    // was first missed while the partner goes on naming it there, and when
    // a terminal's read of another window, which says nothing of it, comes
    // between those reads: one wholly before the mark, one from the morning
    // that reaches a minute past it, or the first part of a poll read in
    // parts, where the part after it names the record. Which read each is,
    // the handler says; the windows of the last two start at or before the
    // reach and cover where the record lies, as a poll from the reach would.
    void givingUpIsLoggedOnce_data()
    {
        QTest::addColumn<bool>("markMoves");
        QTest::addColumn<QDateTime>("otherFrom"); // a read between that names nothing; invalid: none
        QTest::addColumn<QDateTime>("otherTo");
        QTest::addColumn<Read>("other");
        QTest::addColumn<QDateTime>("namedFrom"); // where the reads that name it start once the mark moved
        QTest::addColumn<Read>("named");
        QTest::newRow("the same window read again")
            << false << QDateTime() << QDateTime() << Read::Other << start << Read::Poll;
        QTest::newRow("the polls reading on from a later mark")
            << true << QDateTime() << QDateTime() << Read::Other << at(9, 30) << Read::Poll;
        QTest::newRow("a terminal's read of an earlier window between")
            << true << at(8, 0) << at(8, 30) << Read::Other << at(9, 30) << Read::Poll;
        QTest::newRow("a terminal's read from the morning to a minute past the mark between")
            << true << at(8, 0) << at(9, 31) << Read::Other << at(9, 30) << Read::Poll;
        QTest::newRow("the first part of a poll read in parts between, the part after it naming it")
            << true << at(9, 30) << at(9, 31) << Read::Part << at(9, 31) << Read::Part;
    }

    void givingUpIsLoggedOnce()
    {
        QFETCH(bool, markMoves);
        QFETCH(QDateTime, otherFrom);
        QFETCH(QDateTime, otherTo);
        QFETCH(Read, other);
        QFETCH(QDateTime, namedFrom);
        QFETCH(Read, named);
        tvtest::LogCapture log;
        MissingItemBook book = makeBook(1h);
        book.markMoved(Kind::Invoices, start);
        const tip::MissingItems missing{{"z-501", "order never returned"}};
        book.leftOut("zsoftware", Kind::Invoices, fromMark(m_now), {}, missing, Read::Poll);
        m_now = m_now.addSecs(3600);
        QVERIFY(book.leftOut("zsoftware", Kind::Invoices, fromMark(m_now), {}, missing, Read::Poll).isEmpty());
        if (markMoves)
            book.markMoved(Kind::Invoices, at(9, 30));
        for (int read = 0; read < 3; ++read) {
            m_now = m_now.addSecs(60);
            if (otherFrom.isValid())
                QVERIFY(book.leftOut("zsoftware", Kind::Invoices, {otherFrom, otherTo}, {}, {}, other).isEmpty());
            const auto awaited = book.leftOut("zsoftware", Kind::Invoices, {namedFrom, m_now}, {}, missing, named);
            QVERIFY2(awaited.isEmpty(), qPrintable(QStringLiteral("waited for afresh from %1: %2")
                                                      .arg(awaited.from.toString(Qt::ISODate), ids(awaited).join(u' '))));
        }
        m_now = m_now.addSecs(3600);
        QVERIFY(book.leftOut("zsoftware", Kind::Invoices, {namedFrom, m_now}, {}, missing, named).isEmpty());
        const QStringList gaveUp = log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP"));
        QCOMPARE(gaveUp,
                 QStringList{QStringLiteral("MissingItemBook    GAVE UP: zsoftware invoice z-501 order never returned, "
                                            "left out of every read since 2026-03-02T09:05:00.000; the polls go on "
                                            "without it")});
        QCOMPARE(book.cause("zsoftware"), QStringLiteral("Given up, never returned by the partner: z-501 (order never returned)"));
    }

    // The cause names what is waited for and until when, then what was
    // given up; each change is signalled, and other partners and kinds are
    // not touched.
    void theCauseSaysWhatIsWaitedForAndGivenUp()
    {
        MissingItemBook book = makeBook(1h);
        QSignalSpy changed(&book, &MissingItemBook::causeChanged);
        poll(book, {"MinfosID-7"}, Kind::Scripts, "minfos");
        QCOMPARE(book.cause("minfos"), QStringLiteral("Waiting until 2026-03-02 10:05 for records the partner named but did "
                                                      "not return: MinfosID-7 (never returned by GetScripts)"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.takeFirst().constFirst().toString(), QStringLiteral("minfos"));

        // The same record again, within the bound: nothing new to tell.
        poll(book, {"MinfosID-7"}, Kind::Scripts, "minfos");
        QCOMPARE(changed.size(), 0);

        m_now = m_now.addSecs(3600);
        poll(book, {"MinfosID-7"}, Kind::Scripts, "minfos");
        book.leftOut("minfos", Kind::Invoices, fromMark(m_now), {}, {{"minfos-PO-3", "order never returned"}});
        QCOMPARE(book.cause("minfos"),
                 QStringLiteral("Waiting until 2026-03-02 11:05 for records the partner named but did not return: "
                                "minfos-PO-3 (order never returned)\n"
                                "Given up, never returned by the partner: MinfosID-7 (never returned by GetScripts)"));
        QVERIFY(book.cause("zsoftware").isEmpty());

        // A whole read of scripts over the window ends only the scripts' part.
        changed.clear();
        poll(book, {}, Kind::Scripts, "minfos");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(book.cause("minfos"), QStringLiteral("Waiting until 2026-03-02 11:05 for records the partner named but "
                                                      "did not return: minfos-PO-3 (order never returned)"));
        poll(book, {}, Kind::Invoices, "minfos");
        QVERIFY(book.cause("minfos").isEmpty());
        QCOMPARE(changed.size(), 2);
        // A whole read with nothing to end says nothing.
        poll(book, {}, Kind::Invoices, "minfos");
        QCOMPARE(changed.size(), 2);
        QCOMPARE(book.size(), 0);
    }

    // MinfosID-7 is missed by the poll of 09:00 to 09:05. What a read of some
    // window does to its wait, seen by the poll that misses it again four
    // hours after 09:05: a wait that went on is given up there, one that
    // ended starts afresh.
    void aWaitEndsOnlyByItsOwnRecord_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QStringList>("returned");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<bool>("ends");
        QTest::newRow("a terminal's later window, read whole") << at(10, 0) << at(10, 5) << QStringList{} << QStringList{}
                                                              << false;
        QTest::newRow("a terminal's earlier window, read whole") << at(8, 0) << at(8, 30) << QStringList{} << QStringList{}
                                                                << false;
        QTest::newRow("the first part of the window, read whole") << at(9, 0) << at(9, 2) << QStringList{}
                                                                  << QStringList{} << false;
        QTest::newRow("another window missing another record") << at(10, 0) << at(10, 5) << QStringList{}
                                                               << QStringList{"MinfosID-8"} << false;
        QTest::newRow("a window around it that no longer names it") << at(8, 0) << at(10, 0) << QStringList{}
                                                                     << QStringList{} << true;
        QTest::newRow("the same window, whole now") << at(9, 0) << at(9, 5) << QStringList{} << QStringList{} << true;
        QTest::newRow("another window that returns it") << at(10, 0) << at(10, 5) << QStringList{"MinfosID-7"}
                                                        << QStringList{} << true;
    }

    void aWaitEndsOnlyByItsOwnRecord()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QStringList, returned);
        QFETCH(QStringList, missing);
        QFETCH(bool, ends);
        MissingItemBook book = makeBook(4h);
        m_now = at(9, 5);
        QCOMPARE(ids(poll(book, {"MinfosID-7"})), QStringList{"MinfosID-7"});
        m_now = at(10, 5);
        book.leftOut("alpha", Kind::Scripts, {from, to}, records(returned),
                     items(missing));
        QCOMPARE(book.cause("alpha").contains(QStringLiteral("MinfosID-7")), !ends);

        tvtest::LogCapture log;
        m_now = at(13, 5);
        QCOMPARE(ids(poll(book, {"MinfosID-7"})), ends ? QStringList{"MinfosID-7"} : QStringList{});
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("GAVE UP: alpha script MinfosID-7")).size(),
                 ends ? 0 : 1);
    }

    // A record first missed by a read lies after the end of the partner's
    // previous read from the same start, which did not name it, only if
    // that read did not return it either and what it returned reached the
    // register. Otherwise it may lie anywhere in the window it was missed in.
    void whereARecordFirstMissedLies_data()
    {
        QTest::addColumn<QStringList>("previousReturned");
        QTest::addColumn<QString>("atRegister"); // what the register has of it: "took", "holds" (stayed back) or nothing
        QTest::addColumn<bool>("boundByPrevious");
        QTest::newRow("the previous read returned nothing") << QStringList{} << QString() << true;
        QTest::newRow("it returned others, which the register took") << QStringList{"a-1"} << "took" << true;
        QTest::newRow("it returned others, which the register did not take") << QStringList{"a-1"} << QString() << false;
        QTest::newRow("it returned others, which stayed back") << QStringList{"a-1"} << "holds" << true;
        QTest::newRow("it returned the record, which the register took") << QStringList{"a-9"} << "took" << false;
        QTest::newRow("it returned the record, which the register did not take") << QStringList{"a-9"} << QString()
                                                                                 << false;
        QTest::newRow("it returned the record, which stayed back") << QStringList{"a-9"} << "holds" << false;
    }

    void whereARecordFirstMissedLies()
    {
        QFETCH(QStringList, previousReturned);
        QFETCH(QString, atRegister);
        QFETCH(bool, boundByPrevious);
        MissingItemBook book = makeBook();
        const Window previous = fromMark(at(9, 5));
        book.leftOut("alpha", Kind::Scripts, previous, records(previousReturned), {});
        // Word of another read of the partner, or of another kind, is no
        // word of this one.
        book.reachedRegister("alpha", Kind::Scripts, fromMark(at(9, 4)));
        book.reachedRegister("alpha", Kind::Invoices, previous);
        if (atRegister == u"took")
            book.reachedRegister("alpha", Kind::Scripts, previous);
        if (atRegister == u"holds")
            book.registerHolds("alpha", Kind::Scripts, previous, QSet<QString>(previousReturned.cbegin(), previousReturned.cend()));
        m_now = at(9, 7);
        const auto awaited = book.leftOut("alpha", Kind::Scripts, fromMark(m_now), {}, items({"a-9"}));
        QCOMPARE(ids(awaited), QStringList{"a-9"});
        QCOMPARE(awaited.from, boundByPrevious ? at(9, 5) : start);
    }

    // Nor does that previous read bound a record an earlier read returned
    // and the register has not taken since: the partner may have left it out
    // of one answer only. Once the register took it, or the mark passed the
    // read that returned it (the partner no longer has it), it is bounded
    // again; so it is when the read that returned it had ended before the
    // polls from the mark begin (a terminal's window further back), which
    // none of them reads again.
    void aRecordSeenAndNotDeliveredIsNotBoundedByAReadThatLeftItOut_data()
    {
        QTest::addColumn<QString>("earlierRead");
        QTest::addColumn<bool>("boundByPrevious");
        QTest::newRow("the register did not take it") << "failed" << false;
        QTest::newRow("the register took it") << "delivered" << true;
        QTest::newRow("the mark passed the read that returned it") << "passed" << true;
        QTest::newRow("it ended before the polls from the mark") << "behind" << true;
    }

    void aRecordSeenAndNotDeliveredIsNotBoundedByAReadThatLeftItOut()
    {
        QFETCH(QString, earlierRead);
        QFETCH(bool, boundByPrevious);
        MissingItemBook book = makeBook();
        const bool markMoves = earlierRead == u"passed" || earlierRead == u"behind";
        const QDateTime from = markMoves ? at(9, 4) : start;
        if (earlierRead == u"behind")
            book.markMoved(Kind::Scripts, from);
        const Window earlier = fromMark(at(9, 3));
        book.leftOut("alpha", Kind::Scripts, earlier, records({"a-9"}), {});
        if (earlierRead == u"delivered")
            book.reachedRegister("alpha", Kind::Scripts, earlier);
        if (earlierRead == u"passed")
            book.markMoved(Kind::Scripts, from);
        const Window previous{from, at(9, 5)};
        book.leftOut("alpha", Kind::Scripts, previous, {}, {});
        book.reachedRegister("alpha", Kind::Scripts, previous);
        m_now = at(9, 7);
        const auto awaited = book.leftOut("alpha", Kind::Scripts, {from, m_now}, {}, items({"a-9"}));
        QCOMPARE(ids(awaited), QStringList{"a-9"});
        QCOMPARE(awaited.from, boundByPrevious ? at(9, 5) : from);
        QVERIFY(awaited.seen.isEmpty());
    }

    // The rule for a record a read returned whose records did not reach the
    // register, one row of the book's rule a row here. The mark stands at
    // 09:00; the read that returned a-r was made at 09:30, the poll from the
    // mark at 09:35 leaves it out without a word. Where a-r then holds the
    // mark, shown as waited for, and given up once past the bound; or
    // nothing, neither shown nor given up.
    void whereARecordAFailedReadReturnedHoldsTheMark_data()
    {
        QTest::addColumn<QDateTime>("reach");       // where the polls from the mark read from
        QTest::addColumn<QDateTime>("from");        // the window of the read that returned a-r
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QDateTime>("dated");       // a-r's own date
        QTest::addColumn<QDateTime>("reachAfter");  // the reach after that read; invalid: as it was
        QTest::addColumn<bool>("registerHolds");    // a-r stayed back, the register having it as returned
        QTest::addColumn<QDateTime>("holds");       // invalid: nothing
        const QDateTime none;
        QTest::newRow("a poll from the mark, a-r dated where the polls read")
            << at(9, 0) << at(9, 0) << at(9, 30) << at(9, 10) << none << false << at(9, 10);
        QTest::newRow("a poll from the mark, a-r dated outside its window")
            << at(9, 0) << at(9, 0) << at(9, 30) << at(8, 0) << none << false << at(9, 0);
        QTest::newRow("a re-sync from the morning to now, a-r dated behind the reach")
            << at(9, 0) << at(6, 0) << at(9, 30) << at(8, 0) << none << false << none;
        QTest::newRow("a re-sync from the morning to now, a-r dated where the polls read")
            << at(9, 0) << at(6, 0) << at(9, 30) << at(9, 10) << none << false << at(9, 10);
        QTest::newRow("a re-sync to a minute past the mark, a-r dated behind the reach")
            << at(9, 0) << at(6, 0) << at(9, 1) << at(8, 0) << none << false << none;
        QTest::newRow("a window ending before the mark, the buffer reaching into it, a-r dated behind the reach")
            << at(8, 50) << at(6, 0) << at(8, 55) << at(8, 40) << none << false << none;
        QTest::newRow("a window ending before the mark, the buffer reaching into it, a-r dated where the polls read")
            << at(8, 50) << at(6, 0) << at(8, 55) << at(8, 52) << none << false << at(8, 52);
        QTest::newRow("the buffer shortened after the read, a-r dated behind the new reach")
            << at(8, 50) << at(8, 50) << at(9, 30) << at(8, 55) << at(9, 0) << false << none;
        QTest::newRow("a window ending later in the day, a-r dated behind the reach")
            << at(9, 0) << at(6, 0) << at(23, 59) << at(8, 0) << none << false << none;
        QTest::newRow("a window ending later in the day, a-r dated where the polls read")
            << at(9, 0) << at(6, 0) << at(23, 59) << at(9, 10) << none << false << at(9, 10);
        QTest::newRow("a window ending later in the day, a-r dated after the read")
            << at(9, 0) << at(6, 0) << at(23, 59) << at(12, 0) << none << false << at(9, 0);
        QTest::newRow("the register holds a-r as the read returned it")
            << at(9, 0) << at(9, 0) << at(9, 30) << at(9, 10) << none << true << none;
    }

    void whereARecordAFailedReadReturnedHoldsTheMark()
    {
        QFETCH(QDateTime, reach);
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QDateTime, dated);
        QFETCH(QDateTime, reachAfter);
        QFETCH(bool, registerHolds);
        QFETCH(QDateTime, holds);
        tvtest::LogCapture log(QStringLiteral("GAVE UP"));
        MissingItemBook book = makeBook(1h);
        book.markMoved(Kind::Scripts, reach);
        m_now = at(9, 30);
        book.leftOut("alpha", Kind::Scripts, {from, to}, records({"a-r"}, dated), {});
        if (registerHolds)
            book.registerHolds("alpha", Kind::Scripts, {from, to}, {"a-r", "b-1"});
        if (reachAfter.isValid())
            book.markMoved(Kind::Scripts, reachAfter);
        const QDateTime readsFrom = reachAfter.isValid() ? reachAfter : reach;

        m_now = at(9, 35);
        const auto awaited = book.leftOut("alpha", Kind::Scripts, {readsFrom, m_now}, {}, {});
        QCOMPARE(awaited.from, holds);
        QCOMPARE(awaited.seen.size(), holds.isValid() ? 1 : 0);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-r"}), holds);
        QCOMPARE(book.cause("alpha"),
                 holds.isValid() ? QStringLiteral("Waiting until 2026-03-02 10:35 for records the partner returned, then left "
                                                  "out before the register had them: a-r")
                                 : QString());

        m_now = at(10, 35);
        QVERIFY(book.leftOut("alpha", Kind::Scripts, {readsFrom, m_now}, {}, {}).isEmpty());
        QCOMPARE(log.lines().size(), holds.isValid() ? 1 : 0);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-r"}), QDateTime());
        QCOMPARE(book.cause("alpha"),
                 holds.isValid() ? QStringLiteral("Given up, left out by the partner before the register had them: a-r")
                                 : QString());
    }

    // a-7 is named by a read of 09:00 to 09:10, then again by a read of
    // another window: it lies in both (in the later one only when they share
    // nothing, the partner having moved it), and a read that covers that
    // and no longer names it ends its wait.
    void aRecordNamedAgainLiesWhereEveryReadThatNamesItPutsIt_data()
    {
        QTest::addColumn<QDateTime>("namedFrom");  // the window of the read that names it again
        QTest::addColumn<QDateTime>("namedTo");
        QTest::addColumn<QDateTime>("holdsFrom");
        QTest::addColumn<QDateTime>("wholeFrom"); // a read of this window without it
        QTest::addColumn<QDateTime>("wholeTo");
        QTest::addColumn<bool>("ends");
        QTest::newRow("named in a window that overlaps the first")
            << at(9, 5) << at(9, 15) << at(9, 5) << at(9, 5) << at(9, 10) << true;
        QTest::newRow("named in a window apart from the first")
            << at(9, 12) << at(9, 15) << at(9, 12) << at(9, 12) << at(9, 15) << true;
        QTest::newRow("named in the first window again, then a read of its later part")
            << at(9, 0) << at(9, 10) << at(9, 0) << at(9, 5) << at(9, 10) << false;
    }

    void aRecordNamedAgainLiesWhereEveryReadThatNamesItPutsIt()
    {
        QFETCH(QDateTime, namedFrom);
        QFETCH(QDateTime, namedTo);
        QFETCH(QDateTime, holdsFrom);
        QFETCH(QDateTime, wholeFrom);
        QFETCH(QDateTime, wholeTo);
        QFETCH(bool, ends);
        MissingItemBook book = makeBook(4h);
        m_now = at(9, 20);
        QCOMPARE(book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 10)}, {}, items({"a-7"})).from, at(9, 0));
        const auto again = book.leftOut("alpha", Kind::Scripts, {namedFrom, namedTo}, {}, items({"a-7"}));
        QCOMPARE(ids(again), QStringList{"a-7"});
        QCOMPARE(again.from, holdsFrom);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-7"}), holdsFrom);

        QVERIFY(book.leftOut("alpha", Kind::Scripts, {wholeFrom, wholeTo}, {}, {}).isEmpty());
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-7"}), ends ? QDateTime() : holdsFrom);
        QCOMPARE(book.size(), ends ? 0 : 1);
    }

    // a-r came in a read of 09:00 to 09:30, dated 09:10, which did not reach
    // the register; the next two reads from the mark miss it, one of them
    // naming it, the other leaving it out without a word. It is waited for
    // once, as the later read missed it, and given up once the bound has
    // passed since the first of them.
    void aRecordMissedBothWaysIsWaitedForOnce_data()
    {
        QTest::addColumn<bool>("namedFirst");
        QTest::addColumn<QDateTime>("holdsFrom");
        QTest::addColumn<QString>("waiting");  // the cause after the second read
        QTest::addColumn<QString>("reason");   // as given up
        QTest::addColumn<QString>("givenUp");  // the cause then
        QTest::newRow("left out without a word, then named")
            << false << at(9, 10)
            << "Waiting until 2026-03-02 10:35 for records the partner named but did not return: a-r (never returned "
               "by GetScripts)"
            << "never returned by GetScripts" << "Given up, never returned by the partner: a-r (never returned by GetScripts)";
        QTest::newRow("named, then left out without a word")
            << true << at(9, 0)
            << "Waiting until 2026-03-02 10:35 for records the partner returned, then left out before the register had "
               "them: a-r"
            << "returned by a read whose records did not reach the register"
            << "Given up, left out by the partner before the register had them: a-r";
    }

    void aRecordMissedBothWaysIsWaitedForOnce()
    {
        QFETCH(bool, namedFirst);
        QFETCH(QDateTime, holdsFrom);
        QFETCH(QString, waiting);
        QFETCH(QString, reason);
        QFETCH(QString, givenUp);
        tvtest::LogCapture log(QStringLiteral("GAVE UP"));
        MissingItemBook book = makeBook(1h);
        book.markMoved(Kind::Scripts, start);
        m_now = at(9, 30);
        book.leftOut("alpha", Kind::Scripts, fromMark(m_now), records({"a-r"}, at(9, 10)), {});
        const auto read = [&](bool named) {
            return book.leftOut("alpha", Kind::Scripts, fromMark(m_now), {}, items(named ? QStringList{"a-r"} : QStringList{}));
        };
        m_now = at(9, 35);
        const auto first = read(namedFirst);
        QCOMPARE(first.items.size() + first.seen.size(), 1);
        m_now = at(9, 40);
        const auto second = read(!namedFirst);
        QCOMPARE(second.items.size(), namedFirst ? 0 : 1);
        QCOMPARE(second.seen.size(), namedFirst ? 1 : 0);
        QCOMPARE(second.from, holdsFrom);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-r"}), holdsFrom);
        QCOMPARE(book.cause("alpha"), waiting);
        QCOMPARE(book.size(), 1);

        m_now = at(10, 35);
        QVERIFY(read(!namedFirst).isEmpty());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().constFirst().contains(QStringLiteral("GAVE UP: alpha script a-r %1, left out of every read "
                                                                  "since 2026-03-02T09:35:00.000")
                                                       .arg(reason)),
                 qPrintable(log.lines().constFirst()));
        QCOMPARE(book.cause("alpha"), givenUp);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-r"}), QDateTime());
    }

    // A record named in a terminal's window that ends later in the day lies
    // no later than the moment of that read: once the polls from the mark
    // read from after it, the next read without it ends it.
    void aRecordNamedInAWindowEndingLaterInTheDayIsOverOnceTheReachPassesTheRead()
    {
        MissingItemBook book = makeBook(4h);
        book.markMoved(Kind::Scripts, at(9, 0));
        m_now = at(9, 5);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, {at(6, 0), at(23, 59)}, {}, items({"a-7"}))),
                 QStringList{"a-7"});
        book.markMoved(Kind::Scripts, at(9, 10));
        m_now = at(9, 15);
        QVERIFY(book.leftOut("alpha", Kind::Scripts, {at(9, 10), m_now}, {}, {}, Read::Poll).isEmpty());
        QCOMPARE(book.cause("alpha"), QString());
        QCOMPARE(book.size(), 0);
    }

    // A record waited for in one part is not ended by the other part, read
    // whole before it at every poll; the part that covers it does end it
    // once it no longer names it.
    void aPartReadWholeLeavesTheOtherPartsWaits()
    {
        MissingItemBook book = makeBook(4h);
        for (int poll = 0; poll < 3; ++poll) {
            m_now = at(9, 10 + poll);
            QVERIFY(book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 5)}, {}, {}).isEmpty());
            QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, {at(9, 5), at(9, 10)}, {}, items({"a-7"}))),
                     QStringList{"a-7"});
        }
        QVERIFY(book.cause("alpha").startsWith(QStringLiteral("Waiting until 2026-03-02 13:10 ")));
        QVERIFY(book.leftOut("alpha", Kind::Scripts, {at(9, 5), at(9, 10)}, {}, {}).isEmpty());
        QCOMPARE(book.size(), 0);
    }

    // a-9 came in a read of 09:00 to 09:10 whose records did not reach the
    // register. The next poll reads the window in parts, the first to 09:05:
    // a-9 may lie in a later part, so the first part leaves nothing out yet,
    // but the mark stays before that read. A later part that brings it ends
    // that; parts in a row that reach over the read's window without it
    // leave it out, which only parts handed over one after the other say.
    void aRecordLeftOutByAPartIsLeftOutOnceThePartsReachOverItsRead_data()
    {
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("leftOut");
        QTest::addColumn<QDateTime>("holdsFrom"); // invalid: nowhere
        QTest::newRow("the next part brings it") << "brings" << false << QDateTime();
        QTest::newRow("the next part, in a row, reaches over the read without it") << "in a row" << true << at(9, 0);
        QTest::newRow("a part that leaves a gap before it") << "gap" << false << at(9, 0);
        QTest::newRow("a part after one whose records did not reach the register") << "after undelivered" << false
                                                                                   << at(9, 0);
    }

    void aRecordLeftOutByAPartIsLeftOutOnceThePartsReachOverItsRead()
    {
        QFETCH(QString, next);
        QFETCH(bool, leftOut);
        QFETCH(QDateTime, holdsFrom);
        MissingItemBook book = makeBook();
        m_now = at(9, 15);
        book.markMoved(Kind::Scripts, start);
        book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 10)}, records({"a-9"}), {});

        const Window first{at(9, 0), at(9, 5)};
        const MissingItemBook::Returned firstReturned = records(next == u"after undelivered" ? QStringList{"a-1"} : QStringList{});
        const auto pending = book.leftOut("alpha", Kind::Scripts, first, firstReturned, {});
        QCOMPARE(pending.pending, QSet<QString>{"a-9"});
        QCOMPARE(pending.pendingFrom, at(9, 0));
        QVERIFY(pending.seen.isEmpty());
        QVERIFY(!pending.from.isValid());
        QCOMPARE(book.cause("alpha"), QString());
        if (next != u"after undelivered")
            book.reachedRegister("alpha", Kind::Scripts, first);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-9"}), at(9, 0));

        const Window second{next == u"gap" ? at(9, 6) : at(9, 5), at(9, 12)};
        const MissingItemBook::Returned returned = records(next == u"brings" ? QStringList{"a-9"} : QStringList{});
        const auto awaited = book.leftOut("alpha", Kind::Scripts, second, returned, {});
        book.reachedRegister("alpha", Kind::Scripts, second);
        QCOMPARE(awaited.seen.size(), leftOut ? 1 : 0);
        QCOMPARE(awaited.from, leftOut ? at(9, 0) : QDateTime());
        QCOMPARE(book.cause("alpha").contains(QStringLiteral("returned, then left out")), leftOut);
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-9"}), holdsFrom);
    }

    // A window read in parts moves the mark after each part, as far as the
    // records its parts waited for still hold it: a later part may bring one
    // an earlier part named, or end its wait. Only those records count,
    // from where the earliest of them may lie, while the book waits for them.
    void whereTheRecordsReadsWaitedForStillHoldTheMark_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QDateTime>("holdsFrom"); // invalid: nowhere
        QTest::newRow("a later part says nothing of it") << "later part" << at(9, 0);
        QTest::newRow("a later part returns it") << "returned" << QDateTime();
        QTest::newRow("a read that covers its window no longer names it") << "covered" << QDateTime();
        QTest::newRow("it is given up") << "given up" << QDateTime();
        QTest::newRow("left out after a read returned it, which the mark then passed") << "seen, passed"
                                                                                        << QDateTime();
    }

    void whereTheRecordsReadsWaitedForStillHoldTheMark()
    {
        QFETCH(QString, then);
        QFETCH(QDateTime, holdsFrom);
        MissingItemBook book = makeBook(1h);
        // Held elsewhere, by a record these reads did not wait for.
        book.leftOut("alpha", Kind::Scripts, {at(8, 0), at(8, 30)}, {}, items({"a-8"}));
        if (then == u"seen, passed") {
            book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 3)}, records({"a-7"}), {});
            QCOMPARE(book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 5)}, {}, {}).seen.size(), 1);
        } else {
            QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 5)}, {}, items({"a-7"}))),
                     QStringList{"a-7"});
        }
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-7"}), at(9, 0));

        if (then == u"later part")
            book.leftOut("alpha", Kind::Scripts, {at(9, 5), at(9, 10)}, {}, {});
        if (then == u"returned")
            book.leftOut("alpha", Kind::Scripts, {at(9, 5), at(9, 10)}, records({"a-7"}), {});
        if (then == u"covered")
            book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 10)}, {}, {});
        if (then == u"given up") {
            m_now = m_now.addSecs(3600);
            book.leftOut("alpha", Kind::Scripts, {at(9, 0), at(9, 5)}, {}, items({"a-7"}));
        }
        if (then == u"seen, passed")
            book.markMoved(Kind::Scripts, at(9, 4));
        QCOMPARE(book.holdsFrom("alpha", Kind::Scripts, {"a-7"}), holdsFrom);
        // Another partner's or kind's records are no word of these.
        QCOMPARE(book.holdsFrom("beta", Kind::Scripts, {"a-7"}), QDateTime());
        QCOMPARE(book.holdsFrom("alpha", Kind::Invoices, {"a-7"}), QDateTime());
    }

    // After a whole read, a record left out again is waited for afresh.
    void aRecordLeftOutAgainIsWaitedForAfresh()
    {
        MissingItemBook book = makeBook(1h);
        poll(book, {"a-1"});
        m_now = m_now.addSecs(3600);
        QVERIFY(poll(book, {"a-1"}).isEmpty());
        poll(book, {});
        m_now = m_now.addSecs(3600);
        QCOMPARE(ids(poll(book, {"a-1"})), QStringList{"a-1"});
    }

    // A read that returns one of two records it missed before names only
    // the other in the cause.
    void aRecordThatCameLeavesTheCause()
    {
        MissingItemBook book = makeBook(4h);
        poll(book, {"a-1", "a-2"});
        m_now = m_now.addSecs(60);
        QCOMPARE(ids(book.leftOut("alpha", Kind::Scripts, fromMark(m_now), records({"a-1"}), items({"a-2"}))), QStringList{"a-2"});
        QVERIFY2(!book.cause("alpha").contains(QStringLiteral("a-1")), qPrintable(book.cause("alpha")));
        QCOMPARE(book.size(), 1);
    }

    // Once the mark has passed the window a record was missed in, the
    // polls from it need not name it again: the first poll from the reach
    // that does not ends it, waited for or given up. One the partner
    // goes on naming stays, and is given up only once. Records missed after
    // the new mark's reach stay.
    void whatTheMarkPassedGoesWithTheNextReadWithoutIt()
    {
        tvtest::LogCapture log(QStringLiteral("GAVE UP"));
        MissingItemBook book = makeBook(1h);
        poll(book, {"a-1", "a-2"});
        m_now = m_now.addSecs(3600);
        poll(book, {"a-1", "a-2"}); // both given up
        book.leftOut("alpha", Kind::Invoices, fromMark(m_now), {}, items({"i-1"}));
        book.leftOut("beta", Kind::Scripts, {at(11, 0), at(11, 30)}, {}, items({"b-1"}));
        QSignalSpy changed(&book, &MissingItemBook::causeChanged);

        book.markMoved(Kind::Scripts, at(11, 0));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(book.size(), 4);

        // A later window that names a-2 only.
        m_now = at(11, 5);
        QVERIFY(book.leftOut("alpha", Kind::Scripts, {at(11, 0), m_now}, {}, items({"a-2"}), Read::Poll).isEmpty());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.constFirst().constFirst().toString(), QStringLiteral("alpha"));
        const QString cause = book.cause("alpha");
        QVERIFY2(!cause.contains(QStringLiteral("a-1")) && cause.contains(QStringLiteral("a-2")), qPrintable(cause));
        QVERIFY(cause.contains(QStringLiteral("i-1")));
        QVERIFY(book.cause("beta").contains(QStringLiteral("b-1")));
        QCOMPARE(book.size(), 3);
        QCOMPARE(log.lines().filter(QStringLiteral(" a-2 ")).size(), 1);
    }

    // A pharmacy that voids a script every twenty minutes never has a read
    // that misses nothing. Polls every two minutes from the mark, which moves
    // as the handler moves it: to the poll's end when nothing is waited for,
    // else up to where the first record waited for may lie. Over three days
    // the mark keeps up, the book holds no more than the records of one
    // bound and a poll, each record is given up once, and the cause names
    // only what the reads from the mark still leave out.
    void aSteadyTrickleKeepsTheBookSmall()
    {
        tvtest::LogCapture log(QStringLiteral("GAVE UP"));
        MissingItemBook book = makeBook(1h);
        QDateTime mark = start;
        QStringList voided; // "v-<minute>", dated a minute before
        qsizetype most = 0;
        const int end = 3 * 24 * 60;
        for (int minute = 2; minute <= end; minute += 2) {
            m_now = start.addSecs(minute * 60);
            if (minute % 20 == 0)
                voided << QStringLiteral("v-%1").arg(minute);
            // The partner names the voided records dated from the mark on.
            QStringList named;
            for (const QString &id : std::as_const(voided))
                if (start.addSecs(id.mid(2).toInt() * 60 - 60) >= mark)
                    named << id;
            const auto awaited = book.leftOut("minfos", Kind::Scripts, {mark, m_now}, {}, items(named), Read::Poll);
            const QDateTime reached = awaited.isEmpty() ? m_now : awaited.from;
            if (reached > mark) {
                mark = reached;
                book.markMoved(Kind::Scripts, mark);
            }
            most = std::max(most, book.size());
            QVERIFY2(mark.secsTo(m_now) <= 62 * 60, qPrintable(mark.toString()));
        }
        QVERIFY2(most <= 4, qPrintable(QString::number(most)));
        const QStringList gaveUp = log.lines();
        qsizetype due = 0;
        for (const QString &id : std::as_const(voided)) {
            QVERIFY2(gaveUp.filter(QStringLiteral(" %1 ").arg(id)).size() <= 1, qPrintable(id));
            due += id.mid(2).toInt() + 60 <= end ? 1 : 0;
        }
        QCOMPARE(gaveUp.size(), due);
        QVERIFY2(!book.cause("minfos").contains(QStringLiteral(" more")), qPrintable(book.cause("minfos")));
    }

    // A bound changed later applies to the records already waited for.
    void aNewBoundAppliesToEveryWait()
    {
        MissingItemBook book = makeBook(4h);
        poll(book, {"a-1"});
        m_now = m_now.addSecs(2 * 3600);
        QCOMPARE(ids(poll(book, {"a-1"})), QStringList{"a-1"});
        book.setBound(1h);
        QVERIFY(poll(book, {"a-1"}).isEmpty());
    }

    // A stored bound is a whole number of milliseconds from 1 to a year;
    // anything else is refused with the reason.
    void boundsFromSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("bound"); // -1: refused
        QTest::newRow("the default") << QVariant(QStringLiteral("14400000")) << qint64(14400000);
        QTest::newRow("a number") << QVariant(qint64(2000)) << qint64(2000);
        QTest::newRow("blanks around it") << QVariant(QStringLiteral(" 60000 ")) << qint64(60000);
        QTest::newRow("one") << QVariant(QStringLiteral("1")) << qint64(1);
        QTest::newRow("a year") << QVariant(QStringLiteral("31536000000")) << qint64(31536000000);
        QTest::newRow("text") << QVariant(QStringLiteral("four hours")) << qint64(-1);
        QTest::newRow("empty") << QVariant(QString()) << qint64(-1);
        QTest::newRow("a fraction") << QVariant(QStringLiteral("1.5")) << qint64(-1);
        QTest::newRow("zero") << QVariant(QStringLiteral("0")) << qint64(-1);
        QTest::newRow("negative") << QVariant(QStringLiteral("-5")) << qint64(-1);
        QTest::newRow("a year and a millisecond") << QVariant(QStringLiteral("31536000001")) << qint64(-1);
        QTest::newRow("the largest number") << QVariant(QStringLiteral("9223372036854775807")) << qint64(-1);
        QTest::newRow("past the largest number") << QVariant(QStringLiteral("9223372036854775808")) << qint64(-1);
    }

    void boundsFromSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(qint64, bound);
        const auto taken = MissingItemBook::boundFrom(stored);
        if (bound < 0) {
            QVERIFY(!taken);
            QVERIFY(!taken.error().isEmpty());
        } else {
            QVERIFY2(taken, qPrintable(taken ? QString() : taken.error()));
            QCOMPARE(taken->count(), bound);
        }
    }
};

TV_TEST_MAIN(TestMissingItemBook)
#include "tst_missingitembook.moc"
