#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <expected>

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
// (Cipher/key, Cipher/iv).
struct Secrets {
    QByteArray key;
    QByteArray iv;
};

// Reads the configuration now. A configured key or vector of the wrong size
// is an error naming the setting: values written under a fallback key would
// read as empty once the configuration is mended, so nothing may be
// enciphered with it.
std::expected<Secrets, QString> loadSecrets();

// The secrets in use, read once. The program checks loadSecrets() before it
// starts; reaching here with an unusable configuration ends the process.
const Secrets &secrets();

} // namespace cipher
