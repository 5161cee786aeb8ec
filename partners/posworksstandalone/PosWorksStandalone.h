#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/fred/FredApi.h"
#include "partners/posworksstandalone/PosWorksDrugLookup.h"
#include "partners/posworksstandalone/PosWorksInvoice.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class IntegrationInvoiceItem;
class QSettings;

// Supplier invoices of a PosWorks installation, read from its folder of XML
// purchase invoices, one invoice per file; the drug codes come from the
// Fred Dispense integration it is given. Invoices only.
//
// Settings, switches and the bus answer run on the main thread. The invoice
// poll reads the folder on the partners' poll threads (dbframe::PollThreads),
// not on Qt's global pool, which an analytics extraction may hold: it takes
// a copy of the folder and the look-ups when it starts and keeps nothing
// between polls; one that no poll thread takes up in time fails, and so
// does one whose folder (a share, say) stops answering, once the partners'
// statement time-out and its grace have passed. Files
// are only read, so a file is read again by every poll whose window holds
// its modification day.
class PosWorksStandalone : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString directoryPath READ directoryPath WRITE setDirectoryPath NOTIFY directoryPathChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static inline const QString pathKey = QStringLiteral("Integration/PosWorksStandalonePath");
    static inline const QString invoicesKey = QStringLiteral("Integration/PosWorksStandaloneInvoicesEnabled");
    static inline const QString enabledKey = QStringLiteral("Integration/PosWorksStandaloneEnabled");
    // Where PosWorks keeps its purchase invoices on Windows.
    static inline const QString defaultPath = QStringLiteral("C:\\POSWorks\\PWSuite\\Stock Control\\PurchaseInvoices");
    // The label of the poll's log lines.
    static inline const QString pollLabel = QStringLiteral("PosWorksStandalone::getInvoices::<lambda_1>::operator ()");

    explicit PosWorksStandalone(FredApi *fredApi = nullptr, QObject *parent = nullptr);

    // Reads the folder and the switches (writing each back), then decides
    // once whether the integration is active.
    void loadSettings() override;
    // The invoices of the files modified on the window's days; always a
    // complete result.
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // The folder exists and the Fred Dispense integration is active;
    // error() says which of the two is missing.
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key when the value changes; the integration is then active
    // exactly when enabled, without a test.
    void setEnabled(bool enabled) override;
    // Writes its key when the value changes.
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    QString directoryPath() const { return m_directoryPath; }
    // Writes and signals only when the value changes.
    Q_INVOKABLE void setDirectoryPath(const QString &directoryPath);

    // Why the last test failed, for the settings dialog; empty after one
    // that passed, and before the first.
    QString error() const { return m_error; }

    // Answers PosWorksStandaloneIsEnabled with PosWorksStandaloneEnabled and
    // the active flag.
    void receive(network::DataType type, QString message) override;

    FredApi *fredApi() const { return m_fredApi; }
    // Tests answer the drug look-ups themselves.
    void setDrugLookup(PosWorksDrugLookup lookup);

    // The poll's pool work: every ".xml" entry of the folder modified on a
    // day from `from` to `to`, as an invoice record the caller owns. Uses
    // nothing but its arguments. The listing and each file's reading are
    // calls the awaiting poll may give up on (dbframe::PollWorker::inDriver);
    // given up, it drops what it read, and the look-ups are not asked.
    static QList<IntegrationInvoiceItem *> readInvoices(const QString &directoryPath, const PosWorksDrugLookup &lookup,
                                                        const QDate &from, const QDate &to);
    // One invoice of the file `fileName` as a record, its lines looked up in
    // the order barcode, pack size, TPP, schedule.
    static IntegrationInvoiceItem *makeItem(const PosWorksInvoice &invoice, const PosWorksDrugLookup &lookup,
                                            const QString &fileName);
    // "PosWorksStandalone-" and the order number; an invoice whose number
    // the reader did not find (none, or one after the lines) is named by
    // its file instead ("PosWorksStandalone-file:" and the file's name),
    // which the log says.
    static QString sourceIdOf(const PosWorksInvoice &invoice, const QString &fileName);

Q_SIGNALS:
    void directoryPathChanged();
    void errorChanged();

private:
    PosWorksDrugLookup lookup() const;
    // Signals only a change.
    void setError(const QString &error);

    QString m_directoryPath;
    QPointer<FredApi> m_fredApi;
    std::optional<PosWorksDrugLookup> m_lookup;
    QSettings *m_settings;
    QString m_error;
};
