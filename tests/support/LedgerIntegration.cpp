/*
 * Answers script and invoice reads from two lists in memory. The setters only flip flags on the
 * entries with a given number, and an unlisted number changes nothing. getScripts() builds new
 * items at each read and applies the flags to them, so a change shows, and can be taken back, from
 * the next read on.
 */
#include "tests/support/LedgerIntegration.h"

#include "tests/support/Records.h"

namespace tvtest {

LedgerIntegration::LedgerIntegration(QObject *parent)
    : ScriptedIntegration(QStringLiteral("ledger"), parent)
{
    reachable = true;
}

void LedgerIntegration::setScriptChanged(int number, bool changed)
{
    // A script read twice the same has both entries changed: it stays one
    // script read twice.
    for (Entry &entry : m_scripts)
        if (entry.number == number)
            entry.changed = changed;
}

namespace {

void change(IntegrationItem *item)
{
    item->setIsDeleted(true);
    item->setProductName(QStringLiteral("Amoxil Forte"));
}

} // namespace

void LedgerIntegration::dropCopies(int number)
{
    for (Entry &entry : m_scripts)
        if (entry.number == number)
            entry.copies = false;
}

void LedgerIntegration::setScriptHidden(int number, bool hidden)
{
    for (Entry &entry : m_scripts)
        if (entry.number == number)
            entry.hidden = hidden;
}

QCoro::Task<IntegrationApi::ScriptsResult> LedgerIntegration::getScripts(tip::GetScriptsArguments arguments)
{
    // Must run before the loop, as it may add scripts or flip flags: appending to the list while
    // it is walked would invalidate the iteration.
    if (m_beforeScriptsRead)
        m_beforeScriptsRead(arguments.from, arguments.to);
    tip::ScriptsCompleteResult complete;
    for (const Entry &entry : std::as_const(m_scripts)) {
        if (entry.hidden || entry.entered < arguments.from || entry.entered > arguments.to)
            continue;
        IntegrationItem *item = makeScript(scriptSource(entry.number), entry.entered, scriptNumber(entry.number));
        if (entry.changed)
            change(item);
        complete.prescriptions << item;
        // The copy follows the plain item, so the last one under the id is changed; if the entry
        // itself is changed, both are.
        if (entry.copies) {
            IntegrationItem *copy = makeScript(scriptSource(entry.number), entry.entered, scriptNumber(entry.number));
            change(copy);
            complete.prescriptions << copy;
        }
    }
    co_return complete;
}

QCoro::Task<IntegrationApi::InvoicesResult> LedgerIntegration::getInvoices(tip::GetInvoicesArguments arguments)
{
    tip::InvoicesCompleteResult complete;
    // The flags are not looked at for invoices: the window alone decides.
    for (const Entry &entry : std::as_const(m_invoices))
        if (entry.entered >= arguments.from && entry.entered <= arguments.to)
            complete.invoices << makeInvoice(invoiceSource(entry.number), entry.entered);
    co_return complete;
}

} // namespace tvtest
