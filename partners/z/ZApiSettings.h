#pragma once

#include <QString>

class QSettings;

// Every settings key of the Z Software integration, in the "Integration"
// group of the per-user settings.
//
// The access key and the last login token are stored enciphered (see
// backend/settings/StringCipher.h). Earlier versions stored them in the
// clear; until `encipheredKey` is set, the values found are taken as plain
// text and rewritten enciphered.
class ZApiSettings
{
public:
    static inline const QString accessKeyKey = QStringLiteral("Integration/zApiAccessKey");
    static inline const QString urlStringKey = QStringLiteral("Integration/zApiUrlString");
    static inline const QString enabledKey = QStringLiteral("Integration/zApiEnabled");
    static inline const QString prescriptionsEnabledKey = QStringLiteral("Integration/zApiPrescriptionsEnabled");
    static inline const QString invoicesEnabledKey = QStringLiteral("Integration/zApiInvoicesEnabled");
    static inline const QString authenticationTokenKey = QStringLiteral("Integration/zAuthenticationToken");
    static inline const QString encipheredKey = QStringLiteral("Integration/zApiEnciphered");
    // The partner's fixed text that ends every login password. It is the
    // same for every pharmacy and never logged; a deployment may supply it
    // here instead of relying on the built-in value.
    static inline const QString partnerKeyKey = QStringLiteral("Integration/zApiPartnerKey");

    // The stored partner key, or the built-in one when none is stored.
    static QString partnerKey(const QSettings &settings);
};
