/*
 * Defines the lcVpk logging category, which filter rules address as "tv.vpk".
 */
#include "toolbox/vpk/VpkLog.h"

Q_LOGGING_CATEGORY(lcVpk, "tv.vpk")
