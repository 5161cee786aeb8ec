#pragma once

#include "partners/fred/dbf/DbfCodePage.h"
#include "partners/fred/dbf/DbfField.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

class QIODevice;

namespace dbf {

// Reads a FoxPro free table (a DBF file, version 0x30, 0x31 or 0x03) and its
// memo file (.fpt) record by record, front to back, without ever holding
// more than a block of records in memory.
//
// Values come typed: C and M as text decoded by the table's code page, C
// without its trailing blanks (leading ones stay); N and F as qlonglong when
// they have no decimals and fit, else double; I as qlonglong; B and Y (the
// currency, four implied decimals) as double; L as bool; D as QDate; T as
// QDateTime in UTC, which stands for FoxPro's wall-clock time without a
// zone: no zone moves it (a time in a daylight-saving gap reads as stored)
// and no zone is looked up for it, which on Linux cost a system call and a
// conversion per value. A NULL (by _NullFlags), a blank number, date, date-time or
// logical, reads as a null QVariant; an empty memo as the empty text.
// Deleted records are read like any other and flagged as deleted.
//
// Every length, offset and count in the files is checked against the files'
// sizes before it is used: a damaged or hostile file ends with an error,
// never with a read outside the data. Not thread-safe; one reader per thread.
class DbfTable
{
public:
    struct Record {
        bool deleted = false;
        QList<QVariant> values; // one per field of fields()
    };

    DbfTable();
    ~DbfTable();
    DbfTable(const DbfTable &) = delete;
    DbfTable &operator=(const DbfTable &) = delete;

    // Opens <path> and, when the table has memo fields, the .fpt file of the
    // same name beside it (its extension in any case).
    bool open(const QString &path);
    // Reads from open devices the caller keeps alive; memo may be null for a
    // table without memo fields.
    bool open(QIODevice *table, QIODevice *memo);

    QString errorString() const { return m_error; }
    quint8 version() const { return m_version; }
    // The code page its header names; an unknown mark is logged when the table opens.
    const DbfCodePage &codePage() const { return m_codePage; }
    // The data columns, in their order; _NullFlags is not among them.
    const QList<DbfField> &fields() const { return m_fields; }
    qint64 recordCount() const { return m_recordCount; }

    // The next record; false after the last one, or on an error (then
    // errorString() says which).
    bool next(Record *record);

private:
    bool fail(const QString &error);
    bool readHeader();
    bool fillBuffer();
    bool readMemo(QByteArrayView cell, QVariant *value);
    QVariant value(const DbfField &field, QByteArrayView record, bool *ok);

    std::unique_ptr<QIODevice> m_ownTable;
    std::unique_ptr<QIODevice> m_ownMemo;
    QIODevice *m_table = nullptr;
    QIODevice *m_memo = nullptr;
    QString m_error;
    quint8 m_version = 0;
    DbfCodePage m_codePage;
    QList<DbfField> m_fields;
    bool m_hasMemo = false;
    int m_nullFlagsOffset = -1;
    int m_nullFlagsLength = 0;
    qint64 m_recordCount = 0;
    int m_headerLength = 0;
    int m_recordLength = 0;
    qint64 m_memoBlockSize = 0;
    qint64 m_memoSize = 0;
    qint64 m_nextRecord = 0;
    QByteArray m_buffer;
    qsizetype m_bufferAt = 0;
};

} // namespace dbf
