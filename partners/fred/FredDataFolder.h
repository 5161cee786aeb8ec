#pragma once

#include <QString>

// Where Fred Dispense keeps its tables. Paths are stored as Fred's Windows
// installation writes them ("C:\FredHealth\Fred", "\\server\Fred"); on any
// other system a stored path is read with "/" for every "\" and its
// components matched without regard to case, so a copy of a Fred folder
// reads the same wherever it lies.
class FredDataFolder
{
public:
    // The script table of a Fred folder, as stored: the folder followed
    // directly by "\DBFS\SCRIPT.DBF", whatever the folder ends with.
    static QString scriptTable(const QString &path);
    // The stored path as this system opens it.
    static QString localPath(const QString &storedPath);
};
