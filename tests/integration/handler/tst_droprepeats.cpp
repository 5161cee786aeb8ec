// Repeats taken out of a hand-off: a record read twice goes once (the copy
// deleted) and last, where its last copy came, records that differ under one
// source id all stay, the partner's last copy last, and the log names each
// such id once; nothing else is touched.
#include "integration/handler/dropRepeats.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Records.h"
#include "tests/support/TestMain.h"

#include <QPointer>
#include <QTest>

namespace {

const QDateTime day(QDate(2024, 3, 5), QTime(14, 7));

} // namespace

class TestDropRepeats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repeatsGoOnce_data()
    {
        QTest::addColumn<QStringList>("records"); // "<source id>@<day offset>"
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("named"); // the ids the log names; empty: no line
        QTest::newRow("all different") << QStringList{"a@0", "b@0", "c@0"} << QStringList{"a@0", "b@0", "c@0"}
                                       << QString();
        QTest::newRow("one read twice") << QStringList{"a@0", "b@0", "a@0"} << QStringList{"b@0", "a@0"} << QString();
        QTest::newRow("one read three times") << QStringList{"a@0", "a@0", "a@0"} << QStringList{"a@0"} << QString();
        QTest::newRow("two that differ") << QStringList{"a@0", "b@0", "a@1"} << QStringList{"a@0", "b@0", "a@1"}
                                         << QStringLiteral("a");
        // The register keeps what it is given last: the partner's last copy.
        QTest::newRow("copies a, b, a") << QStringList{"a@0", "a@1", "a@0"} << QStringList{"a@1", "a@0"}
                                        << QStringLiteral("a");
        QTest::newRow("differing, each read twice")
            << QStringList{"a@0", "a@1", "a@0", "b@0", "b@2", "a@1"} << QStringList{"a@0", "b@0", "b@2", "a@1"}
            << QStringLiteral("a, b");
    }

    void repeatsGoOnce()
    {
        QFETCH(QStringList, records);
        QFETCH(QStringList, kept);
        QFETCH(QString, named);
        QList<IntegrationItem *> items;
        QList<QPointer<IntegrationItem>> made;
        for (const QString &record : std::as_const(records)) {
            const QStringList parts = record.split(u'@');
            items.append(tvtest::makeScript(parts[0], day.addDays(parts[1].toInt())));
            made.append(items.last());
        }
        tvtest::LogCapture log;
        const QList<IntegrationItem *> result = dropRepeats(items, QStringLiteral("P    "));
        const auto deleteResult = qScopeGuard([&] { qDeleteAll(result); });
        QStringList got;
        for (const IntegrationItem *item : result)
            got << QStringLiteral("%1@%2").arg(item->integrationSourceID()).arg(day.daysTo(item->dispensedDate()));
        QCOMPARE(got, kept);
        // The copies left out are gone.
        int live = 0;
        for (const QPointer<IntegrationItem> &item : std::as_const(made))
            live += item ? 1 : 0;
        QCOMPARE(live, kept.size());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines, named.isEmpty() ? QStringList{}
                                        : QStringList{QStringLiteral("P    Records that differ under one source id, of "
                                                                     "which the register keeps one: ") + named});
    }

    // Invoices differ by any line too.
    void invoicesDifferByTheirLines()
    {
        const IntegrationInvoiceLine line{QStringLiteral("TPP-1"), QStringLiteral("Amoxil"), QStringLiteral("Amoxil"), 2, false};
        IntegrationInvoiceLine more = line;
        more.quantity = 3;
        QList<IntegrationInvoiceItem *> items{tvtest::makeInvoice(QStringLiteral("i-1"), day, {line}),
                                              tvtest::makeInvoice(QStringLiteral("i-1"), day, {line}),
                                              tvtest::makeInvoice(QStringLiteral("i-1"), day, {more})};
        tvtest::LogCapture log;
        const QList<IntegrationInvoiceItem *> result = dropRepeats(items, QString());
        const auto deleteResult = qScopeGuard([&] { qDeleteAll(result); });
        QCOMPARE(result.size(), 2);
        QCOMPARE(result[1]->lines().constFirst().quantity, 3.0);
        QCOMPARE(log.messages(QStringLiteral("default")).size(), 1);
    }
};

TV_TEST_MAIN(TestDropRepeats)
#include "tst_droprepeats.moc"
