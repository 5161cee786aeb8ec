/*
 * Builds complete script and invoice records from fixed values, so that a test names only what it
 * checks. The caller's source id, time, script number and lines are passed on unchanged. The other
 * values are the same in each script, so two scripts differ only where the caller makes them
 * differ.
 */
#include "tests/support/Records.h"

namespace tvtest {

IntegrationItem *makeScript(const QString &sourceId, const QDateTime &dispensed, const QString &scriptNumber)
{
    // The arguments go by position and most are strings, so two swapped ones still compile; keep
    // to the constructor's order.
    auto *item = new IntegrationItem(
        sourceId, QStringLiteral("Ann"), QStringLiteral("Lee"), QDate(1970, 1, 2), QStringLiteral("F"),
        QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"), QStringLiteral("QLD"),
        QStringLiteral("ann@example.org"), QStringLiteral("0731234567"), QStringLiteral("0412345678"),
        QStringLiteral("2951234561"), QStringLiteral("1"), QStringLiteral("Sam"), QStringLiteral("Ng"),
        QStringLiteral("M"), QStringLiteral("1234567"), QStringLiteral("MED0001234567"), QStringLiteral("Clinic"),
        QStringLiteral("5 Rd"), QStringLiteral("Toowong"), QStringLiteral("QLD"), QStringLiteral("4066"),
        QStringLiteral("0733334444"), QStringLiteral("sam@clinic.org"), QStringLiteral("Pat"), QStringLiteral("Chen"),
        QStringLiteral("PHA0009876543"), QStringLiteral("M"), QDate(1985, 6, 1), QStringLiteral("pat@pharmacy.org"),
        QStringLiteral("0755556666"), QStringLiteral("0499998888"), QStringLiteral("0711112222"), 1, dispensed,
        QStringLiteral("AMOXICILLIN 500MG CAP"), QStringLiteral("12345678"), 2, scriptNumber);
    // Differs from the "AMOXICILLIN 500MG CAP" given above, so a test can tell which of the two
    // texts was used.
    item->setProductName(QStringLiteral("Amoxil"));
    return item;
}

IntegrationInvoiceItem *makeInvoice(const QString &sourceId, const QDateTime &received,
                                    const QList<IntegrationInvoiceLine> &lines)
{
    // The source id goes in twice: "7" gives "INV-7" and, as the last argument, the plain "7".
    return new IntegrationInvoiceItem(QStringLiteral("Acme Wholesale"), QStringLiteral("0730001111"),
                                      QStringLiteral("0400111222"), QStringLiteral("orders@acme.example"),
                                      QStringLiteral("Sam"), QStringLiteral("QLD"), QStringLiteral("Eagle Farm"),
                                      QStringLiteral("4009"), QStringLiteral("9 Depot St"), QStringLiteral("Unit 4"), 2,
                                      QStringLiteral("urgent"), QStringLiteral("INV-") + sourceId, received, lines,
                                      sourceId);
}

} // namespace tvtest
