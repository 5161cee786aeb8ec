// What the register confirmed of the records the polls may still read: a
// record goes again only when it changed (copies that differ under one
// source id count as one record, whichever the partner returns), and what
// the reads from the mark can no longer return is forgotten, so the book
// holds no more than the held window.
#include "integration/handler/ConfirmedRecords.h"
#include "tests/support/Records.h"
#include "tests/support/TestMain.h"

#include <QTest>

#include <memory>

using Window = ConfirmedRecords::Window;

namespace {

const QDateTime mark(QDate(2026, 3, 2), QTime(9, 0));

QDateTime minutes(int after)
{
    return mark.addSecs(after * 60);
}

QByteArray digestOf(const QString &source, const QString &scriptNumber)
{
    const std::unique_ptr<IntegrationItem> item(tvtest::makeScript(source, minutes(1), scriptNumber));
    return item->digest();
}

} // namespace

class TestConfirmedRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the content the register confirmed counts as confirmed, and a
    // later confirmation replaces it.
    void aRecordCountsAsConfirmedAsItWas_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("scriptNumber");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("as confirmed") << QStringLiteral("a-1") << QStringLiteral("S-1") << true;
        QTest::newRow("changed") << QStringLiteral("a-1") << QStringLiteral("S-2") << false;
        QTest::newRow("another source id") << QStringLiteral("a-2") << QStringLiteral("S-1") << false;
        QTest::newRow("one copy of two that went") << QStringLiteral("a-3") << QStringLiteral("S-4") << true;
        QTest::newRow("replaced since") << QStringLiteral("a-4") << QStringLiteral("S-1") << false;
    }

    void aRecordCountsAsConfirmedAsItWas()
    {
        QFETCH(QString, source);
        QFETCH(QString, scriptNumber);
        QFETCH(bool, confirmed);
        ConfirmedRecords book;
        const Window read{mark, minutes(2)};
        book.confirm(QStringLiteral("a-1"), {digestOf(QStringLiteral("a-1"), QStringLiteral("S-1"))}, read);
        book.confirm(QStringLiteral("a-3"),
                     {digestOf(QStringLiteral("a-3"), QStringLiteral("S-3")), digestOf(QStringLiteral("a-3"), QStringLiteral("S-4"))},
                     read);
        book.confirm(QStringLiteral("a-4"), {digestOf(QStringLiteral("a-4"), QStringLiteral("S-1"))}, read);
        book.confirm(QStringLiteral("a-4"), {digestOf(QStringLiteral("a-4"), QStringLiteral("S-2"))}, read);
        QCOMPARE(book.has(source, digestOf(source, scriptNumber), {mark, minutes(4)}), confirmed);
    }

    // A record stays for as long as the reads may return it: the end of the
    // last read that did. The mark held at 09:00 with a poll a minute, then
    // released: the records read once are forgotten as soon as the reads
    // start after that read, one read again and again only after the last.
    void whatTheReadsNoLongerReachIsForgotten()
    {
        ConfirmedRecords book;
        const QByteArray once = digestOf(QStringLiteral("a-1"), QStringLiteral("S-1"));
        const QByteArray again = digestOf(QStringLiteral("a-2"), QStringLiteral("S-1"));
        book.confirm(QStringLiteral("a-1"), {once}, {mark, minutes(1)});
        book.confirm(QStringLiteral("a-2"), {again}, {mark, minutes(1)});
        for (int poll = 2; poll <= 10; ++poll) {
            QVERIFY(book.has(QStringLiteral("a-2"), again, {mark, minutes(poll)}));
            book.forgetBefore(mark);
        }
        QCOMPARE(book.size(), 2);
        book.forgetBefore(minutes(1));
        QCOMPARE(book.size(), 2);
        book.forgetBefore(minutes(1).addMSecs(1));
        QCOMPARE(book.size(), 1);
        QVERIFY(book.has(QStringLiteral("a-2"), again, {minutes(1), minutes(11)}));
        book.forgetBefore(minutes(11).addMSecs(1));
        QCOMPARE(book.size(), 0);
    }
};

TV_TEST_MAIN(TestConfirmedRecords)
#include "tst_confirmedrecords.moc"
