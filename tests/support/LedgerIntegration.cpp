#include "tests/support/LedgerIntegration.h"

#include "tests/support/Records.h"

namespace tvtest {

LedgerIntegration::LedgerIntegration(QObject *parent)
    : ScriptedIntegration(QStringLiteral("ledger"), parent)
{
    reachable = true;
}

void LedgerIntegration::setScriptDeleted(int number, bool deleted)
{
    // A script read twice the same has both entries changed: it stays one
    // script read twice.
    for (Entry &entry : m_scripts)
        if (entry.number == number)
            entry.deleted = deleted;
}

void LedgerIntegration::dropCopies(int number)
{
    for (Entry &entry : m_scripts)
        if (entry.number == number)
            entry.copies = false;
}

QCoro::Task<IntegrationApi::ScriptsResult> LedgerIntegration::getScripts(tip::GetScriptsArguments arguments)
{
    if (m_beforeScriptsRead)
        m_beforeScriptsRead(arguments.from, arguments.to);
    tip::ScriptsCompleteResult complete;
    for (const Entry &entry : std::as_const(m_scripts)) {
        if (entry.entered < arguments.from || entry.entered > arguments.to)
            continue;
        IntegrationItem *item = makeScript(scriptSource(entry.number), entry.entered, scriptNumber(entry.number));
        item->setIsDeleted(entry.deleted);
        complete.prescriptions << item;
        if (entry.copies) {
            IntegrationItem *copy = makeScript(scriptSource(entry.number), entry.entered, scriptNumber(entry.number));
            copy->setIsDeleted(true);
            complete.prescriptions << copy;
        }
    }
    co_return complete;
}

QCoro::Task<IntegrationApi::InvoicesResult> LedgerIntegration::getInvoices(tip::GetInvoicesArguments arguments)
{
    tip::InvoicesCompleteResult complete;
    for (const Entry &entry : std::as_const(m_invoices))
        if (entry.entered >= arguments.from && entry.entered <= arguments.to)
            complete.invoices << makeInvoice(invoiceSource(entry.number), entry.entered);
    co_return complete;
}

} // namespace tvtest
