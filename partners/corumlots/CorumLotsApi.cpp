#include "partners/corumlots/CorumLotsApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "partners/dbframe/ConnectionTest.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSetting.h"
#include "partners/dbframe/PollWorker.h"

#include <QDebug>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString serverNameKey = QStringLiteral("Integration/CorumLotsServerName");
const QString databaseNameKey = QStringLiteral("Integration/CorumLotsDatabaseName");
const QString usernameKey = QStringLiteral("Integration/CorumLotsUsername");
const QString passwordKey = QStringLiteral("Integration/CorumLotsPassword");
const QString enabledKey = QStringLiteral("Integration/CorumLotsEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/CorumLotsPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/CorumLotsInvoicesEnabled");

const dbframe::ConnectionTestTexts testTexts{
    corumlots::testStatement,
    QStringLiteral("Unable to prepare query: ") + corumlots::testStatement,
    QStringLiteral("AMTData is empty in Corum Lots"),
};

const dbframe::PollTexts scriptTexts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Invalid fromDate"),
    QStringLiteral("     FAILED: Invalid toDate"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query: CorumLotsApi::getScripts()"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QStringLiteral("     Adding %1 script(s) to the database"),
    QStringLiteral("     COMPLETE"),
};

QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/corumlots") + suffix;
}

// One row of the scripts statement as a new record, made on the worker's
// thread and handed on with the poll's result.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    // The number is the card's first ten characters, the position its last
    // character; an empty text gives both empty.
    const QString medicare = row.text(QStringLiteral("PMedicareNumber"));
    const QString prescriberId = row.text(QStringLiteral("DPrescriberNumber"));
    // A UPI of 0, or none (empty or not a number), leaves the product id.
    const QString upi = row.text(QStringLiteral("SUPI"));
    const QString matchName = !upi.isEmpty() && row.integer(QStringLiteral("SUPI")) != 0
                                  ? upi
                                  : row.text(QStringLiteral("SProductID"));

    auto *item = new IntegrationItem(
        QStringLiteral("corumLots-") + row.text(QStringLiteral("SScriptId")),
        row.text(QStringLiteral("PFirstName")), row.text(QStringLiteral("PLastName")),
        row.date(QStringLiteral("PDOB")), row.sex(QStringLiteral("PSex")),
        row.text(QStringLiteral("PAddress")), row.text(QStringLiteral("PSuburb")),
        row.text(QStringLiteral("PPostcode")), row.text(QStringLiteral("PState")), QString(), QString(),
        row.text(QStringLiteral("PPhoneNumber")), medicare.left(10), medicare.right(1),
        row.text(QStringLiteral("DFirstName")), row.text(QStringLiteral("DLastName")), QString(),
        prescriberId.size() > 1 ? prescriberId : QString(), QString(), QString(),
        row.text(QStringLiteral("DAddress")), row.text(QStringLiteral("DSuburb")), QString(),
        row.text(QStringLiteral("DPostCode")), row.text(QStringLiteral("DPhoneNumber")),
        row.text(QStringLiteral("DEmail")), row.text(QStringLiteral("PHFirstName")),
        row.text(QStringLiteral("PHLastName")), row.text(QStringLiteral("PHAhpraNumber")), QString(), QDate(),
        QString(), QString(), QString(), QString(), 2, row.dateTime(QStringLiteral("SDispensedDate")), matchName,
        row.text(QStringLiteral("SDrugTpp")), row.number(QStringLiteral("SDrugQuantity")),
        row.text(QStringLiteral("SScriptNumber")));
    item->setIsOwing(row.integer(QStringLiteral("SOwing")) != 0);
    item->setIsDeferred(row.integer(QStringLiteral("SDeferred")) != 0);
    item->setIsDeleted(row.integer(QStringLiteral("SDeleted")) != 0);
    item->setProductName(row.text(QStringLiteral("SDrugName")));
    item->setIsS8(row.integer(QStringLiteral("SSchedule")) == 8);
    return item;
}

} // namespace

CorumLotsApi::CorumLotsApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_scriptBuffer(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBuffer(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptBufferZip(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientBufferZip(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
{
}

void CorumLotsApi::loadSettings()
{
    setServerName(m_settings->value(serverNameKey).toString());
    setDatabaseName(m_settings->value(databaseNameKey).toString());
    setUsername(m_settings->value(usernameKey).toString());
    setPassword(decryptString(m_settings->value(passwordKey).toString()));
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    setActive(isEnabled() && testConnection());
}

tip::SqlDatabaseConfig CorumLotsApi::connectionConfig(const QString &name) const
{
    return dbframe::PartnerConnection::config(*this, name, m_login);
}

bool CorumLotsApi::testConnection()
{
    const dbframe::ConnectionTestResult result =
        dbframe::ConnectionTest::run(connectionConfig(testConnectionName()), testTexts);
    m_error = result.error;
    Q_EMIT errorChanged();
    return result.passed;
}

QCoro::Task<IntegrationApi::ScriptsResult> CorumLotsApi::getScripts(tip::GetScriptsArguments arguments)
{
    dbframe::PollJob job{
        m_partnerMutex,
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("CorumLotsApi::getScripts"), arguments.from, arguments.to),
        corumlots::scriptsStatement,
        arguments.from,
        arguments.to,
        scriptTexts,
    };
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    co_return co_await dbframe::PollWorker::onPool(
        [job = std::move(job)] { return dbframe::PollWorker::collect<ScriptsResult>(job, &scriptFromRow); });
}

bool CorumLotsApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void CorumLotsApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Corum Lots integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Corum Lots integration deactivated");
    IntegrationApi::setActive(active);
}

void CorumLotsApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void CorumLotsApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void CorumLotsApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

void CorumLotsApi::setServerName(const QString &serverName)
{
    if (dbframe::storeSetting(*m_settings, serverNameKey, m_login.serverName, serverName, serverName))
        Q_EMIT serverNameChanged();
}

void CorumLotsApi::setDatabaseName(const QString &databaseName)
{
    if (dbframe::storeSetting(*m_settings, databaseNameKey, m_login.databaseName, databaseName, databaseName))
        Q_EMIT databaseNameChanged();
}

void CorumLotsApi::setUsername(const QString &username)
{
    if (dbframe::storeSetting(*m_settings, usernameKey, m_login.username, username, username))
        Q_EMIT usernameChanged();
}

void CorumLotsApi::setPassword(const QString &password)
{
    if (dbframe::storeSetting(*m_settings, passwordKey, m_login.password, password, encryptString(password)))
        Q_EMIT passwordChanged();
}

void CorumLotsApi::start(QString serverName, QString databaseName, QString username, QString password)
{
    setServerName(serverName);
    setDatabaseName(databaseName);
    setUsername(username);
    setPassword(password);
    if (isEnabled())
        setActive(testConnection());
}

QString CorumLotsApi::identifier() const
{
    return QStringLiteral("corumlots");
}

void CorumLotsApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::CorumLotsIsEnabled)
        send(network::DataType::CorumLotsEnabled, isActive());
}
