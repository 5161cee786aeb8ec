#include "tests/support/LedgerIntegration.h"

#include "tests/support/Records.h"

namespace tvtest {

LedgerIntegration::LedgerIntegration(QObject *parent)
    : ScriptedIntegration(QStringLiteral("ledger"), parent)
{
    reachable = true;
}

QCoro::Task<IntegrationApi::ScriptsResult> LedgerIntegration::getScripts(tip::GetScriptsArguments arguments)
{
    tip::ScriptsCompleteResult complete;
    for (const Entry &entry : std::as_const(m_scripts))
        if (entry.entered >= arguments.from && entry.entered <= arguments.to)
            complete.prescriptions << makeScript(scriptSource(entry.number), entry.entered, scriptNumber(entry.number));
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
