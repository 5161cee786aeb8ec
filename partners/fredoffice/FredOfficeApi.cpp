#include "partners/fredoffice/FredOfficeApi.h"

#include "backend/odbc/QueryTimeout.h"
#include "partners/dbframe/ConnectionTest.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerRow.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/fredoffice/FredOfficeSql.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <atomic>
#include <optional>

namespace {

const dbframe::SqlServerPartnerIdentity identity{
    QStringLiteral("FRED Office integration activated"),
    QStringLiteral("FRED Office integration deactivated"),
    network::DataType::FredOfficeIsEnabled,
    network::DataType::FredOfficeEnabled,
    QStringLiteral("Integration/FredOfficeServerName"),
    QStringLiteral("Integration/FredOfficeDatabaseName"),
    QStringLiteral("Integration/FredOfficeUsername"),
    QStringLiteral("Integration/FredOfficePassword"),
    QStringLiteral("Integration/FredOfficeEnabled"),
};
const QString prescriptionsKey = QStringLiteral("Integration/FredOfficePrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/FredOfficeInvoicesEnabled");

const dbframe::ConnectionTestTexts testTexts{
    fredoffice::testStatement,
    QStringLiteral("Unable to prepare query: ") + fredoffice::testStatement,
    QStringLiteral("Drugs have not imported from FRED Dispense"),
};

// The columns a record is made from; the statement selects a few more.
const QStringList rowColumns{
    QStringLiteral("CompletedDate"), QStringLiteral("OrderNumber"),      QStringLiteral("InvoiceNumber"),
    QStringLiteral("SupplierName"),  QStringLiteral("SupplierAddress"),  QStringLiteral("SupplierCity"),
    QStringLiteral("SupplierState"), QStringLiteral("SupplierPhone"),    QStringLiteral("SupplierFax"),
    QStringLiteral("SupplierEmailAddress"), QStringLiteral("DrugName"), QStringLiteral("Strength"),
    QStringLiteral("Form"),          QStringLiteral("Quantity"),         QStringLiteral("DrugSchedule"),
    QStringLiteral("FredDrugCode"),  QStringLiteral("PackSize"),         QStringLiteral("Remarks"),
};

// Polls of the whole process, whichever integration object runs them.
std::atomic<quint64> pollCount{0};

// Each step that waits on the partner server goes through the poll's
// watch: on a server that stops answering, a driver that leaves the login
// and statement time-outs to the server (MariaDB's does) waits for good.
// The poll gives up on it after the statement time-out and its grace, and
// what the step reads after that goes nowhere.
std::expected<FredOfficeApi::InvoiceRows, QString> readInvoiceRows(QSqlDatabase &database, const QString &statement)
{
    using dbframe::PollWorker;
    // Given up: no one takes the answer.
    const auto givenUp = [] { return std::unexpected(QStringLiteral("FredOfficeApi::getInvoices: given up")); };
    const bool opened = PollWorker::inDriver([&database] { return database.open(); });
    if (PollWorker::givenUp())
        return givenUp();
    if (!opened)
        return std::unexpected(QStringLiteral("Database Failed to open, error: ") + database.lastError().text());
    QSqlQuery query(database);
    query.setForwardOnly(true);
    const bool prepared = PollWorker::inDriver([&query, &statement] {
        if (!query.prepare(dbframe::PartnerSqlHook::rewriteStatement(statement)))
            return false;
        odbc::setQueryTimeout(query, PollWorker::queryTimeout());
        return true;
    });
    if (PollWorker::givenUp())
        return givenUp();
    if (!prepared)
        return std::unexpected(QStringLiteral("Unable to prepare query"));
    const QString executeFailed = QStringLiteral("Failed to execute statement, error: ");
    const bool executed = PollWorker::inDriver([&query] { return query.exec(); });
    if (PollWorker::givenUp())
        return givenUp();
    if (!executed)
        return std::unexpected(executeFailed + query.lastError().text());
    FredOfficeApi::InvoiceRows rows;
    const dbframe::PartnerRow row(query);
    while (PollWorker::inDriver([&query] { return query.next(); })) {
        QVariantMap values;
        for (const QString &column : rowColumns)
            values.insert(column, row.value(column));
        rows[values.value(QStringLiteral("InvoiceNumber")).toString()].append(values);
    }
    if (PollWorker::givenUp())
        return givenUp();
    // A connection lost while the rows stream in ends the loop like the last
    // row would: handing on part of the window would let the caller move its
    // mark past invoices never read.
    if (query.lastError().isValid())
        return std::unexpected(executeFailed + query.lastError().text());
    return rows;
}

QString text(const QVariantMap &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}

} // namespace

FredOfficeApi::FredOfficeApi(FredApi *fredApi, QObject *parent)
    : SqlServerPartnerApi(identity, parent)
    , m_fredApi(fredApi)
{
}

void FredOfficeApi::loadSettings()
{
    loadConnectionSettings();
    setPrescriptionsEnabled(settings().value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(settings().value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

bool FredOfficeApi::testConnection()
{
    // The polls' connections are numbered, so the test's fixed name is its
    // own and needs no lock.
    const dbframe::ConnectionTestResult result =
        dbframe::ConnectionTest::run(connectionConfig(testConnectionName()), testTexts);
    setError(result.error);
    return result.passed;
}

SqlDatabaseConfig FredOfficeApi::pollConfig() const
{
    const tip::SqlDatabaseConfig config =
        connectionConfig(QStringLiteral("FRED OFFICE DRIVER_%1").arg(++pollCount));
    return {config.connectionName, config.connectionString, config.connectOptions};
}

QString FredOfficeApi::invoicesStatement(const QDateTime &from, const QDateTime &to)
{
    const QString start = dbframe::PollWorker::windowText(from);
    return fredoffice::invoicesStatement.arg(start, dbframe::PollWorker::windowText(to), start);
}

QCoro::Task<IntegrationApi::InvoicesResult> FredOfficeApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    // An invalid date-time would be written as '', which SQL Server reads as
    // 1900-01-01: the poll would seem to succeed and its mark move on.
    if (!arguments.from.isValid() || !arguments.to.isValid()) {
        qWarning().noquote() << QStringLiteral("FredOfficeApi::getInvoices(): Invalid window");
        co_return InvoicesResult{};
    }
    const SqlDatabaseConfig config = pollConfig();
    const QPointer<FredOfficeApi> self(this);
    // Empty when the worker was given up: the rows' own empty value would be
    // a window read whole and found without invoices, and the mark would
    // move past it.
    const std::optional<std::expected<InvoiceRows, QString>> read = co_await dbframe::PollWorker::onPool(
        {QStringLiteral("invoices"), config.connectionString},
        dbframe::PollWorker::callText(QStringLiteral("FredOfficeApi::getInvoices"), arguments.from, arguments.to),
        [config, from = arguments.from, to = arguments.to] {
            return std::optional<std::expected<InvoiceRows, QString>>(fetchInvoiceRows(config, from, to));
        });
    if (!read)
        co_return InvoicesResult{};
    const std::expected<InvoiceRows, QString> &rows = *read;
    if (!rows) {
        qWarning().noquote() << rows.error();
        co_return InvoicesResult{tip::DeactivateResult{}};
    }
    // Gone while the rows were read: no one is left to take the records.
    if (!self)
        co_return InvoicesResult{};
    co_return InvoicesResult{tip::InvoicesCompleteResult{self->buildInvoiceItems(*rows)}};
}

std::expected<FredOfficeApi::InvoiceRows, QString>
FredOfficeApi::fetchInvoiceRows(const SqlDatabaseConfig &config, const QDateTime &from, const QDateTime &to)
{
    std::expected<InvoiceRows, QString> rows;
    {
        QSqlDatabase database = dbframe::PartnerConnection::open(
            tip::SqlDatabaseConfig{config.connectionName, config.connectionString, config.connectOptions});
        rows = readInvoiceRows(database, invoicesStatement(from, to));
        database.close();
    }
    dbframe::PartnerConnection::remove(config.connectionName);
    return rows;
}

QList<IntegrationInvoiceItem *> FredOfficeApi::buildInvoiceItems(const InvoiceRows &rows)
{
    QList<IntegrationInvoiceItem *> invoices;
    invoices.reserve(rows.size());
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        if (it->isEmpty())
            continue;
        QList<IntegrationInvoiceLine> lines;
        lines.reserve(it->size());
        for (const QVariantMap &row : *it) {
            IntegrationInvoiceLine line;
            line.productTPP = getFredOfficeMapping(text(row, "FredDrugCode"));
            line.incomingProductName =
                QStringLiteral("%1 %2 (%3)").arg(text(row, "DrugName"), text(row, "Strength"), text(row, "Form"));
            line.matchName = text(row, "FredDrugCode");
            line.quantity = row.value(QStringLiteral("Quantity")).toDouble() * row.value(QStringLiteral("PackSize")).toInt();
            line.s8 = text(row, "DrugSchedule").startsWith(QLatin1Char('8'));
            lines.append(line);
        }
        const QVariantMap &first = it->constFirst();
        invoices.append(new IntegrationInvoiceItem(
            text(first, "SupplierName"), text(first, "SupplierPhone"), QString(), text(first, "SupplierEmailAddress"),
            QString(), text(first, "SupplierState"), text(first, "SupplierCity"), QString(),
            text(first, "SupplierAddress").trimmed(), QString(), 0, text(first, "Remarks"),
            text(first, "InvoiceNumber"), first.value(QStringLiteral("CompletedDate")).toDateTime(), lines,
            QStringLiteral("fredOffice-") + text(first, "InvoiceNumber")));
    }
    return invoices;
}

QString FredOfficeApi::getFredOfficeMapping(const QString &fredDrugCode)
{
    if (m_fredApi && m_fredApi->isActive()) {
        const QString tpp = m_fredApi->tppForFredDrugCode(fredDrugCode);
        if (!tpp.isEmpty())
            return tpp;
    }
    if (m_amtDrugMapping.isEmpty())
        buildAMTDrugMapping();
    const auto found = m_amtDrugMapping.constFind(fredDrugCode);
    if (found != m_amtDrugMapping.constEnd())
        return *found;
    qInfo().noquote() << QStringLiteral("FredOfficeApi::getFredOfficeMapping(): Unable to find AMT mapping for Fred Drug Code:")
                             + fredDrugCode;
    return QString();
}

void FredOfficeApi::buildAMTDrugMapping()
{
    QFile file(m_amtMappingFile);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        QTextStream stream(&file);
        QString line;
        while (stream.readLineInto(&line)) {
            const QStringList fields = line.split(whiteSpace);
            // A line without a second field (an empty one) holds no pair.
            if (fields.size() >= 2)
                m_amtDrugMapping.insert(fields[0], fields[1]);
        }
    } else {
        qInfo().noquote() << QStringLiteral("FredOfficeApi::buildAMTDrugMapping(): Unable to read mapping file");
    }
    qInfo().noquote() << QStringLiteral("FredOfficeApi::buildAMTDrugMapping(): Map size: ")
                             + QString::number(m_amtDrugMapping.size());
}

void FredOfficeApi::updateFredApiActive()
{
    if (!m_fredApi || !m_fredApi->isActive())
        setActive(false);
}

void FredOfficeApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    settings().setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredOfficeApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    settings().setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredOfficeApi::identifier() const
{
    return QStringLiteral("fredoffice");
}
