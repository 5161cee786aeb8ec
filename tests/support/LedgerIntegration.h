#pragma once

#include "tests/support/ScriptedIntegration.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tvtest {

// A partner whose source is a growing list of numbered scripts and invoices,
// each with the moment it was entered: a poll answers every entry inside its
// window (both ends included), as a partner's database would. Records carry
// their number in every field that tells them apart ("ledger-<n>", script
// number "L<n>", invoice number "INV-ledger-invoice-<n>").
class LedgerIntegration : public ScriptedIntegration
{
    Q_OBJECT

public:
    explicit LedgerIntegration(QObject *parent = nullptr);

    static QString scriptSource(int number) { return QStringLiteral("ledger-%1").arg(number); }
    static QString scriptNumber(int number) { return QStringLiteral("L%1").arg(number); }
    static QString invoiceSource(int number) { return QStringLiteral("ledger-invoice-%1").arg(number); }

    void addScript(int number, const QDateTime &entered) { m_scripts.append({number, entered}); }
    void addInvoice(int number, const QDateTime &entered) { m_invoices.append({number, entered}); }

    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;

private:
    struct Entry {
        int number = 0;
        QDateTime entered;
    };
    QList<Entry> m_scripts;
    QList<Entry> m_invoices;
};

} // namespace tvtest
