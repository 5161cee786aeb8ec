#pragma once

#include "backend/db/Cancel.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <expected>
#include <memory>

class IntegrationItem;
class IntegrationInvoiceItem;

namespace db {

// The register backend: the pharmacy's local SQL Server database or the cloud
// API. Operations are called and resumed on the main thread; where the work
// runs is the implementation's business. Item records stay the caller's.
class Db : public QObject
{
    Q_OBJECT
public:
    using AddResult = std::expected<QList<QVariantMap>, QString>;

    ~Db() override;

    // True when the backend accepts this agent; also fills the status object.
    virtual QCoro::Task<bool> authorize(Cancel cancel) = 0;
    // One {"responseID", "responseMessage"} map per item, in item order, or an
    // error text. An answer that names its record carries "sourceID" as well;
    // the caller pairs such answers by it and counts, never trusts, them.
    virtual QCoro::Task<AddResult> addIntegrationItem(QList<IntegrationItem *> items, bool ignoreRemoved,
                                                      Cancel cancel) = 0;
    virtual QCoro::Task<AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *> items,
                                                             bool ignoreRemoved, Cancel cancel) = 0;
    virtual QCoro::Task<QJsonObject> extractStats(Cancel cancel) = 0;
    virtual QCoro::Task<QJsonArray> extractProducts(Cancel cancel) = 0;
    virtual QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime from, QDateTime to, Cancel cancel) = 0;

    // Which register the records handed to this backend reach. Another
    // backend (made for another server, or made anew) or another account
    // signed in is another register: what one holds, the other need not.
    struct RegisterId {
        quint64 backend = 0;
        quint64 account = 0;
        friend bool operator==(const RegisterId &, const RegisterId &) = default;
    };
    RegisterId registerId() const;
    // Another account signed in: the cloud register's postings reach that
    // account's register from now on. Counted for every backend, as a
    // sign-in cannot tell one account from another: a local register's
    // records then go once more.
    static void accountChanged();

    // Creates the backend of the given type ("mssql" or "restapi", any case)
    // and installs it in currentDb; the one it replaces is handed to freeDB.
    static void makeDB(const QString &type);
    // Deletes a replaced backend on Qt's global pool, without waiting for it.
    static void freeDB(Db *db);

protected:
    explicit Db(QObject *parent = nullptr);

private:
    const quint64 m_backend;
};

// The active backend; null until makeDB installs the first one.
extern std::unique_ptr<Db> currentDb;

} // namespace db
