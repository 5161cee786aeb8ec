#include "bench/RegisterBench.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tvbench {

void useThrowawayRegister(tvtest::PostgresRegister &server)
{
    if (!server.start()) {
        std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(server.errorString()));
        std::exit(1);
    }
    db::rdbms::backendConnectionString = server.connectionString();
    db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    QLoggingCategory::setFilterRules(QStringLiteral("tv.backend.debug=false\nqt.sql.*=false"));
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

} // namespace tvbench
