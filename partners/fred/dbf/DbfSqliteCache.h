#pragma once

#include <QString>

namespace dbf {

// FoxPro tables copied into SQLite files, one file per table and version of
// it: a table is read again only when its DBF or memo file has changed
// (modification time or size), so a poll over unchanged tables reads no DBF
// at all. Safe to use from any thread; builds are serialised.
//
// In the copy every column keeps its name in lower case and the table is
// named after its file in lower case. C values lose their trailing blanks
// only; D values are 'yyyy-MM-dd' text and T values 'yyyy-MM-dd hh:mm:ss'
// text, so that they compare as dates with the literals of a statement; L
// values are 1 or 0. Deleted records are copied like the others.
class DbfSqliteCache
{
public:
    explicit DbfSqliteCache(QString directory);

    QString directory() const { return m_directory; }

    // The SQLite file holding the table at `dbfPath` as it is now, built
    // first when there is none; empty on failure, with the reason in *error.
    QString fileFor(const QString &dbfPath, QString *error) const;

private:
    QString m_directory;
};

} // namespace dbf
