#include "backend/settings/StringCipher.h"

#include "backend/crypto/Aes.h"
#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QSettings>

namespace cipher {

namespace {
constexpr char defaultKey[] = "A7B2C9E0D8F1A3B6C7D2E9F0A1B8C5D4";
constexpr char defaultIv[] = "B1E4A92C5E18A6C2";

Secrets loadSecrets()
{
    QByteArray key = qgetenv("TV_CIPHER_KEY");
    QByteArray iv = qgetenv("TV_CIPHER_IV");
    if (key.isEmpty() || iv.isEmpty()) {
        const QSettings system(tv::settings::format, QSettings::SystemScope,
                               QString::fromLatin1(tv::settings::organisation),
                               QString::fromLatin1(tv::settings::application));
        if (key.isEmpty())
            key = system.value(QStringLiteral("Cipher/key")).toString().toUtf8();
        if (iv.isEmpty())
            iv = system.value(QStringLiteral("Cipher/iv")).toString().toUtf8();
    }
    return resolveSecrets(key, iv);
}
} // namespace

Secrets resolveSecrets(const QByteArray &keyOverride, const QByteArray &ivOverride)
{
    Secrets secrets{QByteArray(defaultKey), QByteArray(defaultIv)};
    if (!keyOverride.isEmpty()) {
        if (keyOverride.size() == 16 || keyOverride.size() == 24 || keyOverride.size() == 32)
            secrets.key = keyOverride;
        else
            qWarning() << "Ignoring the configured settings cipher key: it must be 16, 24 or 32 bytes";
    }
    if (!ivOverride.isEmpty()) {
        if (ivOverride.size() == 16)
            secrets.iv = ivOverride;
        else
            qWarning() << "Ignoring the configured settings cipher vector: it must be 16 bytes";
    }
    return secrets;
}

const Secrets &secrets()
{
    static const Secrets loaded = loadSecrets();
    return loaded;
}

} // namespace cipher

QString encryptString(QStringView text)
{
    const auto &[key, iv] = cipher::secrets();
    const QByteArray plain = text.toUtf8();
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
    out.truncate(cipherText.size() - qsizetype(padding));
    return QString::fromUtf8(out);
}
