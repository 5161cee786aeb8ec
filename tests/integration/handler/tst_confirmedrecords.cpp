// What the register was last given, and confirmed, of the records the polls
// may still read: a record stays back only when the partner returns exactly
// the copies that went (a changed record, one of two copies that differ,
// copies in another order all go), a record that goes again is no longer
// confirmed until its hand-off is, the book speaks of one register, and
// what the reads from the mark can no longer return is forgotten, so the
// book holds no more than the held window.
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

// The digests of the copies of a record, one script number each.
QList<QByteArray> copiesOf(const QString &source, const QStringList &scriptNumbers)
{
    QList<QByteArray> copies;
    for (const QString &number : scriptNumbers) {
        const std::unique_ptr<IntegrationItem> item(tvtest::makeScript(source, minutes(1), number));
        copies.append(item->digest());
    }
    return copies;
}

const db::Db::RegisterId sqlRegister{1, 0};

} // namespace

class TestConfirmedRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Only the copies the register confirmed, in their order, count as
    // confirmed; a later confirmation replaces them, and a record that goes
    // again counts as confirmed no longer.
    void aRecordCountsAsConfirmedAsItWent_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("as confirmed") << QStringLiteral("a-1") << QStringList{"S-1"} << true;
        QTest::newRow("changed") << QStringLiteral("a-1") << QStringList{"S-2"} << false;
        QTest::newRow("another source id") << QStringLiteral("a-2") << QStringList{"S-1"} << false;
        QTest::newRow("both copies that went") << QStringLiteral("a-3") << QStringList{"S-3", "S-4"} << true;
        QTest::newRow("one copy of two that went") << QStringLiteral("a-3") << QStringList{"S-4"} << false;
        QTest::newRow("the copies in another order") << QStringLiteral("a-3") << QStringList{"S-4", "S-3"} << false;
        QTest::newRow("replaced since") << QStringLiteral("a-4") << QStringList{"S-1"} << false;
        QTest::newRow("sent again since") << QStringLiteral("a-5") << QStringList{"S-1"} << false;
    }

    void aRecordCountsAsConfirmedAsItWent()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, read);
        QFETCH(bool, confirmed);
        ConfirmedRecords book;
        book.keepFor(sqlRegister);
        const Window window{mark, minutes(2)};
        book.confirm(QStringLiteral("a-1"), copiesOf(QStringLiteral("a-1"), {"S-1"}), window);
        book.confirm(QStringLiteral("a-3"), copiesOf(QStringLiteral("a-3"), {"S-3", "S-4"}), window);
        book.confirm(QStringLiteral("a-4"), copiesOf(QStringLiteral("a-4"), {"S-1"}), window);
        book.confirm(QStringLiteral("a-4"), copiesOf(QStringLiteral("a-4"), {"S-2"}), window);
        book.confirm(QStringLiteral("a-5"), copiesOf(QStringLiteral("a-5"), {"S-1"}), window);
        book.sent(QStringLiteral("a-5"));
        QCOMPARE(book.has(source, copiesOf(source, read), {mark, minutes(4)}), confirmed);
    }

    // Another backend or another account is another register, which holds
    // none of what the book holds; the same one keeps it.
    void theBookSpeaksOfOneRegister_data()
    {
        QTest::addColumn<quint64>("backend");
        QTest::addColumn<quint64>("account");
        QTest::addColumn<bool>("kept");
        QTest::newRow("the same register") << quint64(1) << quint64(0) << true;
        QTest::newRow("another backend") << quint64(2) << quint64(0) << false;
        QTest::newRow("another account") << quint64(1) << quint64(1) << false;
    }

    void theBookSpeaksOfOneRegister()
    {
        QFETCH(quint64, backend);
        QFETCH(quint64, account);
        QFETCH(bool, kept);
        ConfirmedRecords book;
        book.keepFor(sqlRegister);
        const QList<QByteArray> copies = copiesOf(QStringLiteral("a-1"), {"S-1"});
        book.confirm(QStringLiteral("a-1"), copies, {mark, minutes(2)});
        book.keepFor({backend, account});
        QCOMPARE(book.keptFor({backend, account}), true);
        QCOMPARE(book.keptFor(sqlRegister), kept);
        QCOMPARE(book.has(QStringLiteral("a-1"), copies, {mark, minutes(4)}), kept);
        QCOMPARE(book.size(), kept ? 1 : 0);
    }

    // A record stays for as long as the reads may return it: the end of the
    // last read that did. The mark held at 09:00 with a poll a minute, then
    // released: the records read once are forgotten as soon as the reads
    // start after that read, one read again and again only after the last.
    void whatTheReadsNoLongerReachIsForgotten()
    {
        ConfirmedRecords book;
        book.keepFor(sqlRegister);
        const QList<QByteArray> once = copiesOf(QStringLiteral("a-1"), {"S-1"});
        const QList<QByteArray> again = copiesOf(QStringLiteral("a-2"), {"S-1"});
        book.confirm(QStringLiteral("a-1"), once, {mark, minutes(1)});
        book.confirm(QStringLiteral("a-2"), again, {mark, minutes(1)});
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
