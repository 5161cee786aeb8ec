#pragma once

#include <QLoggingCategory>

// The message bus logs under "tv.network"; each transport under a category of
// its own below it.
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcNetworkTcpsocket)
Q_DECLARE_LOGGING_CATEGORY(lcNetworkWebsocket)
