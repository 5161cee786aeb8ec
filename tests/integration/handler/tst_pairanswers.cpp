// The register's answers paired with the records of a batch: which answer
// each record gets when the answers name their records (any order, an id
// sent twice and answered once or twice) and when they do not (by
// position), and that a record left without an answer fails the batch with
// a line that names it, while an answer for no record sent is only logged.
#include "integration/handler/pairAnswers.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Records.h"
#include "tests/support/TestMain.h"

#include <QTest>

#include <memory>

namespace {

// "#" in an id list: an answer that names no record.
QList<QVariantMap> answersFor(const QStringList &ids)
{
    QList<QVariantMap> answers;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        QVariantMap answer{{QStringLiteral("responseID"), 1},
                           {QStringLiteral("responseMessage"), QStringLiteral("answer %1").arg(i)}};
        if (ids[i] != QLatin1String("#"))
            answer.insert(QStringLiteral("sourceID"), ids[i]);
        answers.append(answer);
    }
    return answers;
}

} // namespace

class TestPairAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void answersGoToTheirRecords_data()
    {
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<QStringList>("paired"); // the answer each record got, by its index; empty: the batch fails
        QTest::addColumn<QString>("logged");
        QTest::newRow("by position") << QStringList{"r-1", "r-2"} << QStringList{"#", "#"}
                                     << QStringList{"answer 0", "answer 1"} << QString();
        QTest::newRow("by source id, out of order") << QStringList{"r-1", "r-2", "r-3"} << QStringList{"r-3", "r-1", "r-2"}
                                                    << QStringList{"answer 1", "answer 2", "answer 0"} << QString();
        QTest::newRow("an id sent twice, answered once") << QStringList{"r-1", "r-2", "r-1"} << QStringList{"r-2", "r-1"}
                                                         << QStringList{"answer 1", "answer 0", "answer 1"} << QString();
        QTest::newRow("an id sent twice, answered twice") << QStringList{"r-1", "r-1"} << QStringList{"r-1", "r-1"}
                                                          << QStringList{"answer 0", "answer 1"} << QString();
        QTest::newRow("an answer for no record sent")
            << QStringList{"r-1"} << QStringList{"r-9", "r-1"} << QStringList{"answer 1"}
            << QStringLiteral("P        An answer for no record sent, left out: answer 0");
        QTest::newRow("fewer answers by position")
            << QStringList{"r-1", "r-2", "r-3"} << QStringList{"#"} << QStringList{}
            << QStringLiteral("PFAILED: The register answered 1 of 3 records; no answer for: r-2, r-3");
        QTest::newRow("a record its id has no answer for")
            << QStringList{"r-1", "r-2"} << QStringList{"r-2"} << QStringList{}
            << QStringLiteral("PFAILED: The register answered 1 of 2 records; no answer for: r-1");
        QTest::newRow("no answer at all") << QStringList{"r-1"} << QStringList{} << QStringList{}
                                          << QStringLiteral("PFAILED: The register answered 0 of 1 records; no answer for: r-1");
    }

    void answersGoToTheirRecords()
    {
        QFETCH(QStringList, sent);
        QFETCH(QStringList, answered);
        QFETCH(QStringList, paired);
        QFETCH(QString, logged);
        QList<IntegrationItem *> batch;
        for (const QString &id : std::as_const(sent))
            batch.append(tvtest::makeScript(id));
        const auto deleteBatch = qScopeGuard([&] { qDeleteAll(batch); });
        tvtest::LogCapture log;
        const auto answers = pairAnswers(batch, answersFor(answered), QStringLiteral("P"));
        QCOMPARE(answers.has_value(), !paired.isEmpty());
        if (answers) {
            QStringList got;
            for (const QVariantMap &answer : *answers)
                got << answer.value(QStringLiteral("responseMessage")).toString();
            QCOMPARE(got, paired);
        }
        QCOMPARE(log.messages(QStringLiteral("default")), logged.isEmpty() ? QStringList{} : QStringList{logged});
    }

    // Invoices pair by their own source id.
    void invoicesPairByTheirSourceId()
    {
        QList<IntegrationInvoiceItem *> batch{tvtest::makeInvoice(QStringLiteral("i-1")),
                                              tvtest::makeInvoice(QStringLiteral("i-2"))};
        const auto deleteBatch = qScopeGuard([&] { qDeleteAll(batch); });
        const auto answers = pairAnswers(batch, answersFor({"i-2", "i-1"}), QString());
        QVERIFY(answers);
        QCOMPARE(answers->at(0).value(QStringLiteral("responseMessage")).toString(), QStringLiteral("answer 1"));
        QCOMPARE(answers->at(1).value(QStringLiteral("responseMessage")).toString(), QStringLiteral("answer 0"));
    }
};

TV_TEST_MAIN(TestPairAnswers)
#include "tst_pairanswers.moc"
