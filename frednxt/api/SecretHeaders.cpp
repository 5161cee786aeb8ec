/*
 * Recognises credential headers by name against a fixed list and masks their values in a copy of a
 * header map.
 */
#include "frednxt/api/SecretHeaders.h"

namespace FredDispensePlus {

bool isSecretHeader(QByteArrayView name)
{
    static constexpr QByteArrayView secret[] = {"FredApiKey", "Ocp-Apim-Subscription-Key", "Authorization",
                                                "Proxy-Authorization", "Cookie", "Set-Cookie"};
    // Spaces around a name would otherwise defeat the comparison and let the value through
    // unmasked.
    const QByteArrayView trimmed = name.trimmed();
    for (QByteArrayView candidate : secret)
        if (trimmed.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool isSecretHeader(QStringView name)
{
    // The Latin-1 temporary lives until the end of this full expression, so the view stays valid
    // throughout the call.
    return isSecretHeader(QByteArrayView(name.toLatin1()));
}

QMap<QString, QString> withSecretsHidden(const QMap<QString, QString> &headers)
{
    QMap<QString, QString> shown = headers;
    for (auto it = shown.begin(); it != shown.end(); ++it)
        if (isSecretHeader(it.key()))
            it.value() = hiddenValue;
    return shown;
}

} // namespace FredDispensePlus
