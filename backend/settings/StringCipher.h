#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Settings values that must not be readable in the file are stored as the
// upper-case hex of their AES-256-CBC ciphertext. One key and one
// initialisation vector serve every value, so equal texts give equal stored
// values and files written by earlier versions stay readable.

// The stored form of text, or an empty text on a cipher error.
QString encryptString(QStringView text);
// The text of a stored value, or an empty text when it cannot be deciphered.
QString decryptString(QStringView stored);

namespace cipher {

// The key and vector in use. They default to the values every installed
// copy has always used; a deployment may supply its own through the
// environment (TV_CIPHER_KEY, TV_CIPHER_IV) or the system-wide settings
// (Cipher/key, Cipher/iv), read once on first use.
struct Secrets {
    QByteArray key;
    QByteArray iv;
};

const Secrets &secrets();

// For tests: which values a given environment/settings pair resolves to.
Secrets resolveSecrets(const QByteArray &keyOverride, const QByteArray &ivOverride);

} // namespace cipher
