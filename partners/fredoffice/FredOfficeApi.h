#pragma once

#include "integration/contract/SqlDatabaseConfig.h"
#include "partners/dbframe/SqlServerPartnerApi.h"
#include "partners/fred/FredApi.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <expected>

// The Fred Office purchasing system: closed supplier invoices, read from its
// SQL Server database. It has no script poll and no extraction.
//
// Settings, switches, the connection test and the bus answer run on the main
// thread; each setter writes its key in the group "Integration" when the
// value changes. An invoice poll reads its rows on the partners' poll
// threads (dbframe::PollWorker::onPool) through a connection of its own,
// "FRED OFFICE DRIVER_<n>" with n counting the polls of the process, using
// a copy of the connection settings taken when it starts; nothing else uses
// that name, so no lock is taken. Its statement carries the partners'
// statement time-out, and a server that stops answering ends the poll
// failed once that and its grace have passed, as for every database
// partner; the worker, once the driver lets go, drops what it read. The
// records are made back on the main thread, where each line's drug code is
// translated into its TPP: by the Fred Dispense integration while that is
// active and knows the code, else by the table of Fred drug codes and AMT
// TPPs built into the program. The Fred Dispense look-up may keep the main
// thread waiting for Fred's tables (up to 1 s for their lock, then the read).
class FredOfficeApi : public dbframe::SqlServerPartnerApi
{
    Q_OBJECT

public:
    // Rows of the invoice statement by invoice number, each row the 18
    // columns the records are made from.
    using InvoiceRows = QMap<QString, QList<QVariantMap>>;

    explicit FredOfficeApi(FredApi *fredApi, QObject *parent = nullptr);

    // Reads the connection settings and the switches, writing back what it
    // read; an enabled integration then tests its partner at once, on the
    // calling thread.
    void loadSettings() override;
    // One record per closed invoice modified in the window, in ascending
    // text order of the invoice numbers ("100" before "99"), its lines in the
    // rows' order. A window with an invalid end is refused (nothing, logged)
    // before anything is read: its mark must not move.
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // Counts Fred Office's drugs under the connection "FRED OFFICE DRIVER";
    // the outcome is in error(), empty when it passed. Bounded by 2-second
    // connection and login time-outs.
    bool testConnection() override;
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // The invoice poll's pool work: opens the config's connection, reads the
    // window's rows and removes the connection again, on every outcome.
    // Uses nothing but its arguments. The error is the line to log. Each
    // call into the driver is one the awaiting poll may give up on
    // (dbframe::PollWorker::inDriver).
    static std::expected<InvoiceRows, QString> fetchInvoiceRows(const SqlDatabaseConfig &config,
                                                                 const QDateTime &from, const QDateTime &to);
    // The invoice statement with the window filled in.
    static QString invoicesStatement(const QDateTime &from, const QDateTime &to);
    // One new record per invoice number, in the map's order; main thread.
    QList<IntegrationInvoiceItem *> buildInvoiceItems(const InvoiceRows &rows);

    // The AMT TPP of a Fred drug code, exactly as given; "" (logged) when
    // neither Fred Dispense nor the built-in table knows it.
    QString getFredOfficeMapping(const QString &fredDrugCode);
    // Reads the built-in table into the map; a table that cannot be read
    // leaves it empty, so the next look-up tries again.
    void buildAMTDrugMapping();

    FredApi *fredApi() const { return m_fredApi; }

    static QString testConnectionName() { return QStringLiteral("FRED OFFICE DRIVER"); }
    static QString amtMappingResource() { return QStringLiteral(":/Integration/Fredcodeamt2021-11-01.txt"); }
    // Where the table of Fred drug codes and AMT TPPs is read from; the
    // built-in resource unless a test points elsewhere.
    void setAmtMappingFile(const QString &path) { m_amtMappingFile = path; }

public Q_SLOTS:
    // Follows the Fred Dispense integration down: Fred Office's drug list
    // comes from it.
    void updateFredApiActive();

private:
    // The next poll's connection: a new name each time.
    SqlDatabaseConfig pollConfig() const;

    QPointer<FredApi> m_fredApi;
    QMap<QString, QString> m_amtDrugMapping;
    QString m_amtMappingFile = amtMappingResource();
};
