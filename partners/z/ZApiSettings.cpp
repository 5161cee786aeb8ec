#include "partners/z/ZApiSettings.h"

#include <QSettings>

namespace {
// The constant this program and the Z Office server agreed on; the server
// rejects a password that does not end with it.
constexpr char builtInPartnerKey[] =
    "5XWUcjGtLwxRRYYfGxz+WbxlkfvGynf8fSMNCoM8kKHz32dQ+E3p5UgOt8qhLMhJSFwDPGOH2E8vtqC0tfE2Xj4W";
static_assert(sizeof(builtInPartnerKey) - 1 == 88);
} // namespace

QString ZApiSettings::partnerKey(const QSettings &settings)
{
    const QString stored = settings.value(partnerKeyKey).toString();
    return stored.isEmpty() ? QString::fromLatin1(builtInPartnerKey) : stored;
}
