#include "partners/corumclear/CorumClearApi.h"

#include "partners/corumclear/CorumClearSql.h"
#include "partners/dbframe/ConnectionTest.h"
#include "partners/dbframe/PollWorker.h"

#include <QDebug>
#include <QSettings>

#include <chrono>

namespace {

const dbframe::SqlServerPartnerIdentity identity{
    QStringLiteral("Corum Clear integration activated"),
    QStringLiteral("Corum Clear integration deactivated"),
    network::DataType::CorumClearIsEnabled,
    network::DataType::CorumClearEnabled,
    QStringLiteral("Integration/CorumClearServerName"),
    QStringLiteral("Integration/CorumClearDatabaseName"),
    QStringLiteral("Integration/CorumClearUsername"),
    QStringLiteral("Integration/CorumClearPassword"),
    QStringLiteral("Integration/CorumClearEnabled"),
};

// The code ClearConnect asks for before it gives out the details. It is the
// same for every pharmacy and never logged; a deployment may supply another
// here instead of relying on the built-in one.
const QString accessCodeKey = QStringLiteral("Integration/CorumClearAccessCode");
constexpr char builtInAccessCode[] = "7A5A9020-F84E-4CA5-B784-D375BCD6AA3E";
static_assert(sizeof(builtInAccessCode) - 1 == 36);

const dbframe::ConnectionTestTexts testTexts{
    corumclear::testStatement,
    // The text has always shown the view's rows, not the count.
    QStringLiteral("Unable to prepare query: SELECT * FROM Tolvane.Prescriptions"),
    QStringLiteral("Tolvane.Prescriptions is empty in Corum Clear"),
};

const dbframe::PollTexts scriptTexts{
    QStringLiteral(" TIMED OUT"),
    QStringLiteral("    START"),
    QStringLiteral("    FAILED: Invalid fromDate"),
    QStringLiteral("    FAILED: Invalid toDate"),
    QStringLiteral("    FAILED: Database Failed to open - "),
    QStringLiteral("    FAILED: Unable to prepare query: "),
    QStringLiteral("    FAILED: Failed to execute statement - "),
    QString(),
    QStringLiteral("    COMPLETE"),
};

// One row of the view as a new record, made on the worker's thread and
// handed on with the poll's result. Every value is taken as the view holds
// it, blanks included; the dispensed time, which the view keeps in UTC (the
// window is bound so), is the pharmacy's.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    const auto text = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
    const QString mobilePrefix = QStringLiteral("04");
    const QString patientPhone = text("Phone");
    const bool patientMobile = patientPhone.startsWith(mobilePrefix);
    const QString pharmacistPhone = text("PharmacistPhone");
    const bool pharmacistMobile = pharmacistPhone.startsWith(mobilePrefix);
    const QString scriptNumber = text("ScriptNumber");
    const QString productName = text("ProductName");

    auto *item = new IntegrationItem(
        QStringLiteral("corum-clear-") + scriptNumber, text("Givennames"), text("Surname"),
        row.date(QStringLiteral("DateOfBirth")), text("PatientSex"), text("Street"), text("Suburb"),
        text("PostalCode"), text("State"), text("EmailAddress"), patientMobile ? QString() : patientPhone,
        patientMobile ? patientPhone : QString(), text("MedicareNum"), text("MedicareLineNum"),
        text("DoctorFirstName"), text("DoctorLastName"), text("DoctorSex"), text("PrescriberCode"), QString(),
        QString(), text("DoctorAddress"), text("DoctorSuburb"), text("DoctorState"), text("DoctorPostCode"),
        text("DoctorPhone"), text("DoctorEmail"), text("PharmacistFirstName"), text("PharmacistLastName"),
        text("PharmacistPractitionerNum"), QString(), row.date(QStringLiteral("PharmacistBirthday")),
        text("PharmacistEmail"), QString(), pharmacistMobile ? pharmacistPhone : QString(),
        pharmacistMobile ? QString() : pharmacistPhone, 2, row.utcDateTime(QStringLiteral("DDateTime")), productName,
        text("TPP"), row.number(QStringLiteral("Quantity")), scriptNumber);
    item->setIsOwing(row.value(QStringLiteral("Owing")).toBool());
    item->setIsDeferred(row.value(QStringLiteral("Deferred")).toBool());
    item->setIsDeleted(row.value(QStringLiteral("Cancelled")).toBool());
    item->setProductName(productName);
    item->setIsS8(text("Schedule").startsWith(QLatin1Char('8')));
    return item;
}

} // namespace

CorumClearApi::CorumClearApi(QObject *parent)
    : SqlServerPartnerApi(identity, parent)
{
    IntegrationApi::setPrescriptionsEnabled(true);
}

void CorumClearApi::loadSettings()
{
    loadConnectionSettings();
    setActive(isEnabled() && testConnection());
}

QMap<QString, QString> CorumClearApi::fetchClearConnectDetails() const
{
    const QString stored = settings().value(accessCodeKey).toString();
    return m_clearConnect.fetch(stored.isEmpty() ? QString::fromLatin1(builtInAccessCode) : stored);
}

void CorumClearApi::takeClearConnectDetails()
{
    const QMap<QString, QString> details = fetchClearConnectDetails();
    const auto take = [this, &details](const QString &key, void (CorumClearApi::*setter)(const QString &)) {
        const auto it = details.constFind(key);
        if (it != details.constEnd())
            (this->*setter)(*it);
    };
    take(QStringLiteral("User ID"), &CorumClearApi::setUsername);
    take(QStringLiteral("Password"), &CorumClearApi::setPassword);
    take(QStringLiteral("Data Source"), &CorumClearApi::setServerName);
    take(QStringLiteral("database"), &CorumClearApi::setDatabaseName);
}

bool CorumClearApi::testConnection()
{
    takeClearConnectDetails();

    // A worker removes and re-adds the named connection on its own thread;
    // the test must not pull it away underneath. A worker that keeps the
    // partner longer than a second leaves the test a name of its own, so a
    // reachable partner still passes.
    const bool owned = partnerMutex().tryLock(std::chrono::milliseconds(1000));
    const dbframe::ConnectionTestResult result =
        dbframe::ConnectionTest::run(connectionConfig(owned ? connectionName() : busyTestConnectionName()), testTexts);
    if (owned)
        partnerMutex().unlock();

    if (!result.error.isEmpty())
        qDebug().noquote() << QStringLiteral("CorumClearApi::testConnection") << result.error;
    setError(result.error);
    return result.passed;
}

QCoro::Task<IntegrationApi::ScriptsResult> CorumClearApi::getScripts(tip::GetScriptsArguments arguments)
{
    dbframe::PollJob job{
        sharedPartnerMutex(),
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("CorumClearApi::getScripts"), arguments.from, arguments.to),
        corumclear::scriptsStatement,
        arguments.from,
        arguments.to,
        scriptTexts,
        dbframe::PollWindow::BoundUtc,
    };
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    const QString callText = job.callText;
    dbframe::PollWorker::Partner partner{QStringLiteral("scripts"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(
        std::move(partner), callText, [job = std::move(job)] { return dbframe::PollWorker::collect<ScriptsResult>(job, &scriptFromRow); });
}

QString CorumClearApi::identifier() const
{
    return QStringLiteral("corumclear");
}
