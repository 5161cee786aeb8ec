#pragma once

#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace tvtest {

// Records as a partner makes them: new, parentless, owned by whoever
// receives them. The fields not named are plausible fixed values.
IntegrationItem *makeScript(const QString &sourceId, const QDateTime &dispensed = QDateTime(QDate(2024, 3, 5), QTime(14, 7)),
                            const QString &scriptNumber = QStringLiteral("S-1"));
IntegrationInvoiceItem *makeInvoice(const QString &sourceId,
                                    const QDateTime &received = QDateTime(QDate(2024, 5, 1), QTime(10, 0)),
                                    const QList<IntegrationInvoiceLine> &lines = {});

} // namespace tvtest
