#pragma once

#include "tests/support/ScriptedIntegration.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace tvtest {

// A partner whose source is a growing list of numbered scripts and invoices,
// each with the moment it was entered: a poll answers every entry inside its
// window (both ends included), as a partner's database would. Records carry
// their number in every field that tells them apart ("ledger-<n>", script
// number "L<n>", invoice number "INV-ledger-invoice-<n>"). A script can be
// changed (voided, its product renamed to "Amoxil Forte") and changed back
// after it was entered, and can be read as two copies that differ (the
// second changed) until its copies are dropped, as a partner whose view
// joins a table holding the script twice would; and can be left out of every
// read, unnamed, until it is shown again, as a partner's replica that fell
// behind leaves out what the partner returned a moment ago.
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
    // A script read as two copies under its source id until dropCopies().
    void addScriptWithCopies(int number, const QDateTime &entered) { m_scripts.append({number, entered, false, true}); }
    void setScriptChanged(int number, bool changed);
    void dropCopies(int number);
    void setScriptHidden(int number, bool hidden);

    // Called as a script read starts, with its window, before the scripts
    // are read: what the test changes there, the read returns.
    void setBeforeScriptsRead(std::function<void(const QDateTime &from, const QDateTime &to)> beforeRead)
    {
        m_beforeScriptsRead = std::move(beforeRead);
    }

    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;

private:
    struct Entry {
        int number = 0;
        QDateTime entered;
        bool changed = false;
        bool copies = false;
        bool hidden = false;
    };
    QList<Entry> m_scripts;
    QList<Entry> m_invoices;
    std::function<void(const QDateTime &, const QDateTime &)> m_beforeScriptsRead;
};

} // namespace tvtest
