/*
 * Feeds integration items and invoices one by one to a stored routine over ODBC and reports items
 * per second, as a baseline for timing the backend. Both bareLoop overloads supply a call text and
 * a binding lambda to one shared template, which owns the connection, the timing and the error
 * exits. Separately, useThrowawayRegister fills process-wide backend globals from a started
 * server; the loops ignore those globals and take their connection string as an argument.
 */
#include "bench/RegisterBench.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tvbench {

namespace {

// Runs `bind` and executes for every item over one statement prepared once
// on one open connection; items per second.
template<typename Item, typename Bind>
double loop(const std::vector<std::unique_ptr<Item>> &items, const QString &connectionString, const QString &statement,
            Bind bind)
{
    double rate = 0;
    {
        // The connection name is fixed, so two loops must not overlap; each removes the name at
        // its end so that the next round can register it again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("bare"));
        db.setDatabaseName(connectionString);
        if (!db.open()) {
            std::fprintf(stderr, "bare loop cannot connect: %s\n", qPrintable(db.lastError().text()));
            std::exit(1);
        }
        QSqlQuery q(db);
        q.prepare(statement);
        // The clock starts after connecting and preparing, so the rate covers only binding and
        // executing.
        QElapsedTimer timer;
        timer.start();
        for (const auto &item : items) {
            bind(q, *item);
            if (!q.exec()) {
                std::fprintf(stderr, "bare loop failed: %s\n", qPrintable(q.lastError().text()));
                std::exit(1);
            }
        }
        // Milliseconds become items per second: 10,000 items in 2,500 ms give 4,000. The floor of
        // 1 ms prevents a division by zero on a very short run, and an empty list gives 0.
        rate = double(items.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    }
    // Qt requires that no QSqlDatabase or QSqlQuery still uses a connection when it is removed,
    // hence the inner block that destroys both first and the rate declared outside it.
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return rate;
}

// Builds the ODBC call escape with one positional mark per parameter: a procedure P with 3
// parameters gives {CALL P(?,?,?)}. The count must match what the binding lambda fills.
QString call(const char *procedure, int parameters)
{
    QString marks = QStringLiteral("?");
    for (int i = 1; i < parameters; ++i)
        marks += QStringLiteral(",?");
    return QStringLiteral("{CALL %1(%2)}").arg(QLatin1StringView(procedure), marks);
}

template<typename Field>
QString joined(const QList<IntegrationInvoiceLine> &lines, Field field)
{
    QStringList values;
    for (const IntegrationInvoiceLine &line : lines)
        values << field(line);
    return values.join(QLatin1Char('|'));
}

} // namespace

void useThrowawayRegister(tvtest::PostgresRegister &server)
{
    if (!server.start()) {
        std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(server.errorString()));
        std::exit(1);
    }
    // The connection string is read only after a successful start, and these globals have to be in
    // place before a backend connects.
    db::rdbms::backendConnectionString = server.connectionString();
    db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    QLoggingCategory::setFilterRules(QStringLiteral("tv.backend.debug=false\nqt.sql.*=false"));
}


double bareLoop(const std::vector<std::unique_ptr<IntegrationItem>> &items, const QString &connectionString)
{
    return loop(items, connectionString, call("AddToIntegrationQueue", 49), [](QSqlQuery &q, const IntegrationItem &item) {
        // The order is the routine's parameter order, since binding is by position. These 47
        // values and the two outputs make the 49 marks; adding or dropping one means changing the
        // count passed to call as well.
        const QVariantList values{
            item.integrationSourceID(), item.patientFirstName(), item.patientLastName(),
            item.patientDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item.patientSex(), item.patientAddress(),
            item.patientCity(), item.patientPostCode(), item.patientState(), item.patientEmail(),
            item.patientPhoneNumber(), item.patientMobileNumber(), item.patientMedicareNumber(),
            item.patientMedicareCardPosition(), item.doctorFirstName(), item.doctorLastName(), item.doctorSex(),
            item.doctorPrescriberNumber(), item.doctorAhpra(), item.doctorClinicName(), item.doctorAddress(),
            item.doctorCity(), item.doctorState(), item.doctorPostCode(), item.doctorWorkPhone(), item.doctorEmail(),
            item.pharmacistFirstName(), item.pharmacistLastName(), item.pharmacistAhpra(), item.pharmacistSex(),
            item.pharmacistDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item.pharmacistEmail(),
            item.pharmacistHomePhoneNumber(), item.pharmacistMobileNumber(), item.pharmacistWorkPhoneNumber(),
            item.pharmacistRole(), item.dispensedDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")),
            item.productName(), item.matchName(), item.drugTPP(), item.quantity(), item.scriptNumber(),
            item.isOwing(), item.isDeferred(), item.isDeleted(), item.isS8(), false};
        q.bindValue(0, 0, QSql::Out);
        // The 100 characters give the ODBC driver room to write the output text, as it sizes the
        // buffer from the bound string.
        q.bindValue(1, QString(100, QChar(u'\0')), QSql::Out);
        // Positions 0 and 1 belong to the outputs, so value i goes to mark i + 2 and the last, 46,
        // to mark 48.
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i + 2, values[i]);
    });
}

double bareLoop(const std::vector<std::unique_ptr<IntegrationInvoiceItem>> &invoices, const QString &connectionString)
{
    return loop(invoices, connectionString, call("AddToIntegrationInvoiceQueue", 23),
                [](QSqlQuery &q, const IntegrationInvoiceItem &invoice) {
                    const QList<IntegrationInvoiceLine> lines = invoice.lines();
                    // 21 values plus two outputs fill the 23 marks. The joined fields all walk the
                    // same list, so the nth entry of each describes the same invoice line.
                    const QVariantList values{
                        invoice.invoiceSourceID(), invoice.invoiceNumber(), invoice.dateReceived(),
                        invoice.transferType(), invoice.notes(), invoice.supplierOrganisationName(),
                        invoice.supplierWorkPhone(), invoice.supplierMobilePhone(), invoice.supplierEmail(),
                        invoice.supplierContactName(), invoice.supplierState(), invoice.supplierCity(),
                        invoice.supplierPostCode(), invoice.supplierAddress(), invoice.supplierPremise(),
                        joined(lines, [](const auto &l) { return l.matchName; }),
                        joined(lines, [](const auto &l) { return l.productTPP; }),
                        joined(lines, [](const auto &l) { return QString::number(l.quantity, 'f', 10); }), false,
                        joined(lines, [](const auto &l) { return l.incomingProductName; }),
                        joined(lines, [](const auto &l) { return l.s8 ? QStringLiteral("1") : QStringLiteral("0"); })};
                    q.bindValue(0, 0, QSql::Out);
                    q.bindValue(1, QString(100, QChar(u'\0')), QSql::Out);
                    for (int i = 0; i < values.size(); ++i)
                        q.bindValue(i + 2, values[i]);
                });
}

} // namespace tvbench
