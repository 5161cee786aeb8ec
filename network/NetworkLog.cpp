/*
 * Defines the logging categories of the bus and its transports.
 */
#include "network/NetworkLog.h"

Q_LOGGING_CATEGORY(lcNetwork, "tv.network")
Q_LOGGING_CATEGORY(lcNetworkTcpsocket, "tv.network.tcpsocket")
Q_LOGGING_CATEGORY(lcNetworkWebsocket, "tv.network.websocket")
