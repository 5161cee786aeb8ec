/*
 * Turns settings texts into hex ciphertext and back with AES in CBC mode. Both directions take key
 * and vector from cipher::secrets(), which runs loadSecrets() on first use and keeps the result
 * for the rest of the process. loadSecrets() starts from the built-in pair and replaces whichever
 * half configured() finds. A cipher error reaches the caller as an empty text.
 */
#include "backend/settings/StringCipher.h"

#include "backend/crypto/Aes.h"
#include "backend/settings/SettingsStore.h"

#include <QSettings>

namespace cipher {

namespace {
constexpr char defaultKey[] = "A7B2C9E0D8F1A3B6C7D2E9F0A1B8C5D4";
constexpr char defaultIv[] = "B1E4A92C5E18A6C2";

// A configured value and where it was found, for the message that rejects it.
struct Configured {
    QByteArray value;
    QString source;
};

Configured configured(const char *variable, const QString &systemKey)
{
    // A variable that is set but empty counts as unset, so the search goes on to the system-wide
    // file.
    if (const QByteArray fromEnvironment = qgetenv(variable); !fromEnvironment.isEmpty())
        return {fromEnvironment, QString::fromLatin1(variable)};
    const QSettings system(tv::settings::format, QSettings::SystemScope, QString::fromLatin1(tv::settings::organisation),
                           QString::fromLatin1(tv::settings::application));
    const QByteArray fromSystem = system.value(systemKey).toString().toUtf8();
    if (!fromSystem.isEmpty())
        return {fromSystem, QStringLiteral("%1 in the system-wide settings").arg(systemKey)};
    return {};
}
} // namespace

// Key and vector are looked up separately: a deployment may supply one and keep the default of the
// other.
std::expected<Secrets, QString> loadSecrets()
{
    Secrets secrets{QByteArray(defaultKey), QByteArray(defaultIv)};
    const Configured key = configured("TV_CIPHER_KEY", QStringLiteral("Cipher/key"));
    if (!key.value.isEmpty()) {
        // The size is that of the raw bytes, with no hex decoding: 32 hex digits make a 32-byte
        // key, not a 16-byte one.
        if (key.value.size() != 16 && key.value.size() != 24 && key.value.size() != 32)
            return std::unexpected(QStringLiteral("The settings cipher key (%1) must be 16, 24 or 32 bytes long, not %2.")
                                       .arg(key.source, QString::number(key.value.size())));
        secrets.key = key.value;
    }
    const Configured iv = configured("TV_CIPHER_IV", QStringLiteral("Cipher/iv"));
    if (!iv.value.isEmpty()) {
        if (iv.value.size() != 16)
            return std::unexpected(QStringLiteral("The settings cipher vector (%1) must be 16 bytes long, not %2.")
                                       .arg(iv.source, QString::number(iv.value.size())));
        secrets.iv = iv.value;
    }
    return secrets;
}

const Secrets &secrets()
{
    // A local static is initialised once even when threads race for it; later configuration
    // changes are not seen until a restart. qFatal does not return, so the dereference below it
    // always has a value.
    static const Secrets loaded = [] {
        auto secrets = loadSecrets();
        if (!secrets)
            qFatal("%s", qPrintable(secrets.error()));
        return *std::move(secrets);
    }();
    return loaded;
}

} // namespace cipher

QString encryptString(QStringView text)
{
    const auto &[key, iv] = cipher::secrets();
    const QByteArray plain = text.toUtf8();
    // Room for the padding, which adds a whole block when the text already fills its last one: 5
    // bytes need 16, 16 need 32, 20 need 32.
    QByteArray out((plain.size() / 16) * 16 + 16, Qt::Uninitialized);
    const int result = aes::aesCbcEncrypt(reinterpret_cast<const std::uint8_t *>(plain.constData()),
                                          std::size_t(plain.size()),
                                          reinterpret_cast<const std::uint8_t *>(key.constData()),
                                          std::size_t(key.size()),
                                          reinterpret_cast<const std::uint8_t *>(iv.constData()),
                                          reinterpret_cast<std::uint8_t *>(out.data()), std::size_t(out.size()), true);
    if (result != aes::Ok)
        return {};
    return QString::fromLatin1(out.toHex().toUpper());
}

QString decryptString(QStringView stored)
{
    if (stored.isEmpty())
        return {};
    const auto &[key, iv] = cipher::secrets();
    // Lenient on purpose: characters that are not hex digits are skipped.
    const QByteArray cipherText = QByteArray::fromHex(stored.toUtf8());
    QByteArray out(cipherText.size(), Qt::Uninitialized);
    std::size_t padding = 0;
    const int result = aes::aesCbcDecrypt(reinterpret_cast<const std::uint8_t *>(cipherText.constData()),
                                          std::size_t(cipherText.size()),
                                          reinterpret_cast<const std::uint8_t *>(key.constData()),
                                          std::size_t(key.size()),
                                          reinterpret_cast<const std::uint8_t *>(iv.constData()),
                                          reinterpret_cast<std::uint8_t *>(out.data()), std::size_t(out.size()), &padding);
    if (result != aes::Ok)
        return {};
    // The buffer was sized for the whole ciphertext, so the padding is cut off before decoding: 16
    // bytes with 11 of padding leave a 5-byte text.
    out.truncate(cipherText.size() - qsizetype(padding));
    return QString::fromUtf8(out);
}
