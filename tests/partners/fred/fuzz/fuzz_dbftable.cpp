// Coverage-guided fuzzing of the FoxPro table reader, which reads files that
// another program writes, possibly while it reads them, on a shared drive.
// An input is a table file followed by its memo file: the table is as long
// as its header says (header plus counted records, or all of the input when
// that is less), the memo is the rest. Besides crashing, hanging or tripping
// a sanitizer, the reader fails the run if it hands out more records than
// the header counts or a record without a value per field.
#include "partners/fred/dbf/DbfTable.h"

#include <QBuffer>
#include <QMessageLogContext>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>

// The reader names a table's unknown code page in the log; a fuzzing run
// does not want that line for every input.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    qint64 tableSize = bytes.size();
    if (bytes.size() >= 12) {
        const qint64 count = qFromLittleEndian<quint32>(bytes.constData() + 4);
        const qint64 header = qFromLittleEndian<quint16>(bytes.constData() + 8);
        const qint64 record = qFromLittleEndian<quint16>(bytes.constData() + 10);
        tableSize = qMin<qint64>(bytes.size(), header + count * record);
    }
    QByteArray table = bytes.left(tableSize);
    QByteArray memo = bytes.mid(tableSize);
    QBuffer tableDevice(&table);
    QBuffer memoDevice(&memo);
    tableDevice.open(QIODevice::ReadOnly);
    memoDevice.open(QIODevice::ReadOnly);

    dbf::DbfTable reader;
    if (!reader.open(&tableDevice, &memoDevice))
        return 0;
    dbf::DbfTable::Record record;
    qint64 records = 0;
    while (reader.next(&record)) {
        if (++records > reader.recordCount() || record.values.size() != reader.fields().size())
            std::abort();
    }
    return 0;
}
