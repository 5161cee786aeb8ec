#include "bench/RegisterBench.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tvbench {

std::vector<std::unique_ptr<IntegrationItem>> makeItems(int count)
{
    std::vector<std::unique_ptr<IntegrationItem>> items;
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        auto item = std::make_unique<IntegrationItem>(
            QStringLiteral("bench-") + n, QStringLiteral("First") + n, QStringLiteral("Last") + n, QDate(1970, 1, 1).addDays(i),
            QStringLiteral("F"), QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"),
            QStringLiteral("QLD"), QStringLiteral("p@example.org"), QStringLiteral("0731234567"), QStringLiteral("0412345678"),
            QStringLiteral("2951234561"), QStringLiteral("1"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("F"),
            QStringLiteral("1234567"), QStringLiteral("MED0001234567"), QStringLiteral("Clinic"), QStringLiteral("5 Rd"),
            QStringLiteral("Toowong"), QStringLiteral("QLD"), QStringLiteral("4066"), QStringLiteral("0733334444"),
            QStringLiteral("ann@clinic.org"), QStringLiteral("Pat"), QStringLiteral("Chen"), QStringLiteral("PHA0009876543"),
            QStringLiteral("M"), QDate(1985, 6, 1), QStringLiteral("pat@pharmacy.org"), QStringLiteral("0755556666"),
            QStringLiteral("0499998888"), QStringLiteral("0711112222"), 1,
            QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)).addSecs(i), QStringLiteral("AMOXICILLIN 500MG CAP"),
            QStringLiteral("12345678"), 1.0 + i % 7, QStringLiteral("S-") + n);
        item->setProductName(QStringLiteral("Amoxil"));
        items.push_back(std::move(item));
    }
    return items;
}

double bareLoop(const std::vector<std::unique_ptr<IntegrationItem>> &items, const QString &connectionString)
{
    double rate = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("bare"));
        db.setDatabaseName(connectionString);
        if (!db.open()) {
            std::fprintf(stderr, "bare loop cannot connect: %s\n", qPrintable(db.lastError().text()));
            std::exit(1);
        }
        QSqlQuery q(db);
        QString marks = QStringLiteral("?");
        for (int i = 1; i < 49; ++i)
            marks += QStringLiteral(",?");
        q.prepare(QStringLiteral("{CALL AddToIntegrationQueue(%1)}").arg(marks));
        QElapsedTimer timer;
        timer.start();
        for (const auto &item : items) {
            const QVariantList values{
                item->integrationSourceID(), item->patientFirstName(), item->patientLastName(),
                item->patientDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item->patientSex(), item->patientAddress(),
                item->patientCity(), item->patientPostCode(), item->patientState(), item->patientEmail(),
                item->patientPhoneNumber(), item->patientMobileNumber(), item->patientMedicareNumber(),
                item->patientMedicareCardPosition(), item->doctorFirstName(), item->doctorLastName(), item->doctorSex(),
                item->doctorPrescriberNumber(), item->doctorAhpra(), item->doctorClinicName(), item->doctorAddress(),
                item->doctorCity(), item->doctorState(), item->doctorPostCode(), item->doctorWorkPhone(), item->doctorEmail(),
                item->pharmacistFirstName(), item->pharmacistLastName(), item->pharmacistAhpra(), item->pharmacistSex(),
                item->pharmacistDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item->pharmacistEmail(),
                item->pharmacistHomePhoneNumber(), item->pharmacistMobileNumber(), item->pharmacistWorkPhoneNumber(),
                item->pharmacistRole(), item->dispensedDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")),
                item->productName(), item->matchName(), item->drugTPP(), item->quantity(), item->scriptNumber(),
                item->isOwing(), item->isDeferred(), item->isDeleted(), item->isS8(), false};
            q.bindValue(0, 0, QSql::Out);
            q.bindValue(1, QString(100, QChar(u'\0')), QSql::Out);
            for (int i = 0; i < values.size(); ++i)
                q.bindValue(i + 2, values[i]);
            if (!q.exec()) {
                std::fprintf(stderr, "bare loop failed: %s\n", qPrintable(q.lastError().text()));
                std::exit(1);
            }
        }
        rate = double(items.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return rate;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace tvbench
