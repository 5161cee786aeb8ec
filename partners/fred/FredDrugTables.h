#pragma once

#include "integration/contract/tip/SqlDatabaseConfig.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

// Fred Dispense's four drug code tables and the folder they are read from:
// the state the integration's look-ups share with every thread that looks
// a drug up. A reader holds it by a shared pointer, so that a look-up a
// poll thread makes after the integration went still finds its tables (and
// reads Fred's files itself, as before), instead of the integration's
// freed memory.
//
// Each table is filled on first use and kept. A table is built whole beside
// the published one and published under a short lock, and a look-up reads a
// copy of what was published, so a reader on one thread never sees a table
// another thread is filling. Changing the folder forgets all four (and
// discards a build still reading the old folder).
//
// The builds read through the connection "FRED DRIVER", made on the calling
// thread and removed again, and only while they hold `partnerMutex`, which
// the integration's extractions hold for their whole use of Fred's tables.
class FredDrugTables
{
public:
    explicit FredDrugTables(std::shared_ptr<QMutex> partnerMutex);

    // The connection "FRED DRIVER" on the given folder.
    static tip::SqlDatabaseConfig setupDB(const QString &folder);

    QString path() const;
    // A folder other than the one read forgets the tables.
    bool setPath(const QString &path);

    // From any thread. Each fills its table from Fred on first use (waiting
    // up to 1 s for partnerMutex, then the read). The key is taken exactly
    // as given; not found gives "" (a pack size of 1).
    QString fredDrugCodeForBarcode(const QString &barcode);
    QString tppForFredDrugCode(const QString &fredDrugCode);
    QString drugScheduleForFredDrugCode(const QString &fredDrugCode);
    int packSizeForFredDrugCode(const QString &fredDrugCode);

private:
    // Each fills its table and answers whether it is not empty.
    bool buildBarcodeFredDrugCodeHash();
    bool buildFredDrugCodeTPPHash();
    bool buildFredDrugCodeToDrugScheduleHash();
    bool buildFredDrugCodeToPackSizeHash();
    // The table from the statement's rows: each row's `keyColumn` the key,
    // its `valueColumn` the value.
    template <typename Value>
    bool buildTable(QHash<QString, Value> FredDrugTables::*table, const QString &name, const QString &statement,
                    const QString &prepareFailed, int keyColumn, int valueColumn);
    template <typename Value>
    Value lookUp(QHash<QString, Value> FredDrugTables::*table, bool (FredDrugTables::*build)(), const QString &key,
                 const Value &notFound, const char *buildFailed, const char *missing);
    template <typename Value>
    QHash<QString, Value> published(QHash<QString, Value> FredDrugTables::*table) const;

    // Guards the path and the four tables, briefly.
    mutable QMutex m_stateMutex;
    QString m_path;
    quint64 m_pathGeneration = 0;
    QHash<QString, QString> m_fredDrugCodeTPP;
    QHash<QString, QString> m_barcodeToFredDrugCode;
    QHash<QString, int> m_fredDrugCodeToPackSize;
    QHash<QString, QString> m_fredDrugCodeToDrugSchedule;
    std::shared_ptr<QMutex> m_partnerMutex;
};
