#pragma once

#include <QString>

namespace FredDispensePlus {

// The Fred cloud's address and the partner's two API-management keys are
// values of the deployment, not of the program: they are read from the
// integration's settings group, with built-in defaults, so that an
// installation can be pointed elsewhere without a rebuild. The keys never
// reach a log line.
class FredNxtSettings
{
public:
    // Scheme and host of the Fred cloud API, without a path.
    static inline const QString baseUrlKey = QStringLiteral("Integration/fredNxtApiBaseUrl");
    static inline const QString medicationManagementKeyKey = QStringLiteral("Integration/fredNxtMedicationManagementKey");
    static inline const QString subscriptionKeyKey = QStringLiteral("Integration/fredNxtSubscriptionKey");

    static QString baseUrl();
    static QString medicationManagementKey();
    static QString subscriptionKey();
};

} // namespace FredDispensePlus
