// Coverage-guided fuzzing of the settings cipher's reading side: a stored
// value comes from a file that anybody with the user's rights may edit, and
// decryptString reads it leniently (any characters, any length, any padding).
// Besides crashing, hanging or tripping a sanitizer, the run fails when a
// text does not come back from its own stored form, or when a stored value
// reads differently once its hex digits are normalised to upper case.
#include "backend/settings/StringCipher.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    const QString read = decryptString(input);
    const QString normalised = QString::fromLatin1(QByteArray::fromHex(input.toUtf8()).toHex().toUpper());
    if (decryptString(normalised) != read)
        std::abort();

    if (decryptString(encryptString(input)) != input)
        std::abort();
    return 0;
}
