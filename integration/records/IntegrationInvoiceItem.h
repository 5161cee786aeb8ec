#pragma once

#include "integration/records/IntegrationInvoiceLine.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

// One supplier invoice with its product lines, as a poll hands it to the
// register backend. Owned and deleted by the handler like IntegrationItem.
class IntegrationInvoiceItem : public QObject
{
    Q_OBJECT
public:
    IntegrationInvoiceItem(QString supplierOrganisationName,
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
                           QString invoiceSourceID);

    QString supplierOrganisationName() const { return m_supplierOrganisationName; }
    QString supplierWorkPhone() const { return m_supplierWorkPhone; }
    QString supplierMobilePhone() const { return m_supplierMobilePhone; }
    QString supplierEmail() const { return m_supplierEmail; }
    QString supplierContactName() const { return m_supplierContactName; }
    QString supplierState() const { return m_supplierState; }
    QString supplierCity() const { return m_supplierCity; }
    QString supplierPostCode() const { return m_supplierPostCode; }
    QString supplierAddress() const { return m_supplierAddress; }
    QString supplierPremise() const { return m_supplierPremise; }
    int transferType() const { return m_transferType; }
    QString notes() const { return m_notes; }
    QString invoiceNumber() const { return m_invoiceNumber; }
    QDateTime dateReceived() const { return m_dateReceived; }
    QList<IntegrationInvoiceLine> lines() const { return m_lines; }
    QString invoiceSourceID() const { return m_invoiceSourceID; }

    // Whether the other invoice says the same in every field and line, its
    // source id included: a copy the register need not be sent twice.
    bool sameAs(const IntegrationInvoiceItem &other) const;
    // Every field and line, its source id included, reduced to a digest: an
    // invoice whose digest the register confirmed need not go again unchanged.
    QByteArray digest() const;

private:
    auto fields() const;

    QString m_supplierOrganisationName;
    QString m_supplierWorkPhone;
    QString m_supplierMobilePhone;
    QString m_supplierEmail;
    QString m_supplierContactName;
    QString m_supplierState;
    QString m_supplierCity;
    QString m_supplierPostCode;
    QString m_supplierAddress;
    QString m_supplierPremise;
    int m_transferType = 0;
    QString m_notes;
    QString m_invoiceNumber;
    QDateTime m_dateReceived;
    QList<IntegrationInvoiceLine> m_lines;
    QString m_invoiceSourceID;
};
