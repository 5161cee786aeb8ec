/*
 * Starts the program: the Velopack step runs before Program exists, and run() supplies the exit
 * code.
 */
#include "app/Program.h"
#include "app/StartupTrace.h"
#ifdef TV_QML_MODULE
#include "qml/TvQmlModule.h"
#endif
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"
#include "toolbox/Utilities/UtilitiesModule.h"
#include "toolbox/vpk/StartupUpdater.h"

int main(int argc, char *argv[])
{
#ifdef TV_STARTUP_TRACE
    enableStartupTrace();
#endif
    vpk::runVelopackApp();

    // Keeps both modules in the program; their registration runs on import.
    [[maybe_unused]] volatile auto utilitiesModule = &qml_register_types_OstrelToolbox_Utilities;
    // Volatile makes the compiler store the address, so the reference to the registration function
    // survives optimisation.
    [[maybe_unused]] volatile auto autoUpdatingModule = &qml_register_types_OstrelToolbox_AutoUpdating;
#ifdef TV_QML_MODULE
    linkTvQmlModule();
#endif

    Program program(argc, argv);
    return program.run();
}
