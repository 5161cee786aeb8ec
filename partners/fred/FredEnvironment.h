#pragma once

#include <QString>

#include <chrono>

// What FredApi takes from the machine it runs on; tests put their own
// folder and programs in its place.
struct FredEnvironment {
    // The local Fred folder whose configuration table names a terminal's
    // data folder.
    QString localFolder = QStringLiteral("C:/FredHealth/Fred");
    // The probe for the FoxPro driver, with its bound.
    QString probeProgram = QStringLiteral("powershell");
    std::chrono::milliseconds probeTimeout{5000};
};
