#pragma once

#include <QByteArray>
#include <QScopeGuard>
#include <QtGlobal>

#include <ctime>

namespace tvtest {

// Pharmacies' zones with their daylight-saving rules, as TZ writes them.
inline constexpr char sydneyZone[] = "AEST-10AEDT,M10.1.0,M4.1.0/3";
inline constexpr char newYorkZone[] = "EST5EDT,M3.2.0,M11.1.0";

// The process's local time is `rule`'s until the guard goes, and then the
// zone it was before, also for the threads that run meanwhile.
[[nodiscard]] inline auto localZone(const QByteArray &rule)
{
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", rule);
    tzset();
    return qScopeGuard([wasSet, before] {
        if (wasSet)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        tzset();
    });
}

} // namespace tvtest
