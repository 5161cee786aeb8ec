#pragma once

#include <QString>

namespace dbframe {

// A partner database's four connection settings as the user entered them,
// copied on the main thread for one connection: the setters may change the
// integration's own values while a worker connects.
struct PartnerLogin {
    QString serverName;
    QString databaseName;
    QString username;
    QString password;
};

} // namespace dbframe
