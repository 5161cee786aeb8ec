/*
 * Builds a supplier invoice by moving the given values into its members, and compares or digests
 * it through one shared list of those members. The constructor gives QObject no parent, so no
 * parent deletes the invoice. Both sameAs and digest go through fields(), which keeps them agreed
 * on what makes up an invoice. The pointer types are registered with Qt's meta-type system as the
 * program loads, ahead of any signal that carries them.
 */
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/recordDigest.h"

#include <QMetaType>

#include <tuple>
#include <utility>

namespace {
// Lists of records travel between threads in queued signals.
void registerIntegrationInvoiceItemTypes()
{
    qRegisterMetaType<IntegrationInvoiceItem *>("IntegrationInvoiceItem*");
    // A queued signal copies the list, not the invoices: the receiver gets the same pointers, so
    // the invoices must outlive the delivery.
    qRegisterMetaType<QList<IntegrationInvoiceItem *>>("QList<IntegrationInvoiceItem*>");
}
}
Q_CONSTRUCTOR_FUNCTION(registerIntegrationInvoiceItemTypes)

IntegrationInvoiceItem::IntegrationInvoiceItem(QString supplierOrganisationName,
                                               QString supplierWorkPhone,
                                               QString supplierMobilePhone,
                                               QString supplierEmail,
                                               QString supplierContactName,
                                               QString supplierState,
                                               QString supplierCity,
                                               QString supplierPostCode,
                                               QString supplierAddress,
                                               QString supplierPremise,
                                               int transferType,
                                               QString notes,
                                               QString invoiceNumber,
                                               QDateTime dateReceived,
                                               QList<IntegrationInvoiceLine> lines,
                                               QString invoiceSourceID)
    : QObject(nullptr)
    , m_supplierOrganisationName(std::move(supplierOrganisationName))
    , m_supplierWorkPhone(std::move(supplierWorkPhone))
    , m_supplierMobilePhone(std::move(supplierMobilePhone))
    , m_supplierEmail(std::move(supplierEmail))
    , m_supplierContactName(std::move(supplierContactName))
    , m_supplierState(std::move(supplierState))
    , m_supplierCity(std::move(supplierCity))
    , m_supplierPostCode(std::move(supplierPostCode))
    , m_supplierAddress(std::move(supplierAddress))
    , m_supplierPremise(std::move(supplierPremise))
    , m_transferType(transferType)
    , m_notes(std::move(notes))
    , m_invoiceNumber(std::move(invoiceNumber))
    , m_dateReceived(std::move(dateReceived))
    , m_lines(std::move(lines))
    , m_invoiceSourceID(std::move(invoiceSourceID))
{
}

// The return type is deduced from the body, so this definition has to stay above sameAs and
// digest, which need to know it.
auto IntegrationInvoiceItem::fields() const
{
    // A tuple of references, valid while the invoice lives and copying nothing. A member left out
    // here could change without sameAs or digest noticing.
    return std::tie(m_supplierOrganisationName,
                    m_supplierWorkPhone,
                    m_supplierMobilePhone,
                    m_supplierEmail,
                    m_supplierContactName,
                    m_supplierState,
                    m_supplierCity,
                    m_supplierPostCode,
                    m_supplierAddress,
                    m_supplierPremise,
                    m_transferType,
                    m_notes,
                    m_invoiceNumber,
                    m_dateReceived,
                    m_lines,
                    m_invoiceSourceID);
}

bool IntegrationInvoiceItem::sameAs(const IntegrationInvoiceItem &other) const
{
    // The lines are compared in order, so the same products listed in another order make a
    // different invoice.
    return fields() == other.fields();
}

QByteArray IntegrationInvoiceItem::digest() const
{
    return recorddigest::of(fields());
}
