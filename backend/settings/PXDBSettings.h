#pragma once

#include "backend/settings/PXSettings.h"

// The local register database's name and login. Like the server address in
// PXSettings, each value is stored enciphered: a stored value that cannot be
// deciphered reads as empty, only a missing one reads as its default. The
// program never writes them; installers and support do.
class PXDBSettings : public PXSettings
{
public:
    PXDBSettings();

    QString dbName() const;
    QString uid() const;
    QString dbpwd() const;

    static QString defaultDbName() { return QStringLiteral("qmkdb"); }
    static QString defaultUid() { return QStringLiteral("pharmusr"); }
    // The password the register's installer gives the login. A deployment
    // whose registers use another one provides it through the environment
    // (TV_DEFAULT_DBPWD) or the system-wide settings (Defaults/dbpwd, plain
    // text), in that order; otherwise it is the one every register ships with.
    static QString defaultDbpwd();
};
