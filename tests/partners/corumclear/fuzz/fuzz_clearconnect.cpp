// Coverage-guided fuzzing of the reading of Corum's ClearConnect output, the
// connection details that replace the stored ones. The program is Corum's,
// found in a folder the user can write to, and its output is read as it
// comes. Besides crashing, hanging or tripping a sanitizer, the run fails
// when a key holds a separator, or a pair is not one the output holds.
#include "partners/corumclear/ClearConnect.h"

#include <QString>
#include <QStringList>

#include <algorithm>

#include <cstdint>
#include <cstdlib>

using corumclear::ClearConnect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString reply = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, QString> pairs = ClearConnect::parseReply(reply);
    const QStringList parts = reply.split(QLatin1Char(';'));
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it) {
        if (it.key().contains(QLatin1Char(';')) || it.key().contains(QLatin1Char('='))
            || it->contains(QLatin1Char(';')))
            std::abort();
        const QString pair = it.key() + QLatin1Char('=') + *it;
        const bool held = std::any_of(parts.cbegin(), parts.cend(), [&pair](const QString &part) {
            return part == pair || (part.startsWith(pair) && part.sliced(pair.size()).trimmed().isEmpty());
        });
        if (!held)
            std::abort();
    }
    return 0;
}
