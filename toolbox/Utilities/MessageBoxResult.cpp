/*
 * Prints a result for the debug log, leaving the stream's own spacing settings as they were.
 */
#include "toolbox/Utilities/MessageBoxResult.h"

QDebug operator<<(QDebug debug, const MessageBoxResult &result)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "MessageBoxResult(" << result.role << ", "
                    << MessageButton::StandardButtons(result.standardButton) << ')';
    return debug;
}
