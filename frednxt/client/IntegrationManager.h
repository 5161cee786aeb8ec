#pragma once

#include "frednxt/client/General.h"

#include <QObject>

#include <memory>

namespace FredDispensePlus {

// Owns the Fred NXT client's current configuration. The integration calls
// initialise whenever it loads its settings and gives every job object a
// copy of general; jobs made earlier keep the configuration they were given.
class IntegrationManager : public QObject
{
    Q_OBJECT
public:
    IntegrationManager();

    // A new configuration from the deployment settings; the time-out
    // (300000 ms) and the retry limit (2) are fixed.
    void initialise();

    std::shared_ptr<General> general;
};

} // namespace FredDispensePlus
