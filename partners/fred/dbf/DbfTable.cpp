/*
 * Turns the bytes of a table and its memo file into typed rows. Opening reads the header and the
 * field descriptors, checks them against the file's size and leaves the table device at the first
 * record. From there next() cuts records out of a buffer that fillBuffer() refills, and value()
 * converts each cell by its column's type, seeking in the memo device for memo text. Failures go
 * through fail(), and its text in m_error keeps next() from going on until a table is opened
 * again. The read position lives in the table device, so nothing else may move it between calls of
 * next().
 */
#include "partners/fred/dbf/DbfTable.h"

#include "partners/fred/dbf/CaseInsensitivePath.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <QTimeZone>
#include <QtEndian>

#include <cstring>

namespace dbf {

namespace {

constexpr int fileHeaderSize = 32;
constexpr int descriptorSize = 32;
// The field list carries no count; readHeader() looks for this byte wherever a descriptor could
// start.
constexpr char descriptorEnd = 0x0D;
constexpr int memoHeaderSize = 8; // block type and length
// Records are read this many bytes at a time (at least one record).
constexpr qsizetype bufferBytes = 64 * 1024;

// Unsigned, so a record count or block number with its top bit set stays positive once it is
// widened to qint64.
quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

// NUL bytes count as blanks, and a cell of nothing else gives an empty view, which the converters
// take as "no value". The result points into the caller's bytes.
QByteArrayView trimmed(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == '\0'))
        ++begin;
    while (end > begin && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0'))
        --end;
    return bytes.sliced(begin, end - begin);
}

QByteArrayView rightTrimmed(QByteArrayView bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\0'))
        --end;
    return bytes.first(end);
}

// With no decimals "  42" gives the qlonglong 42; with two, " 3.50" gives the double 3.5. A whole
// number too big for qlonglong, or a cell with a decimal point in a column declared without
// decimals, falls through to the double. Text that neither parse accepts becomes null, not an
// error.
QVariant number(QByteArrayView cell, int decimals)
{
    const QByteArrayView digits = trimmed(cell);
    if (digits.isEmpty())
        return {};
    bool ok = false;
    if (decimals == 0) {
        const qlonglong whole = digits.toLongLong(&ok);
        if (ok)
            return whole;
    }
    const double real = digits.toDouble(&ok);
    return ok ? QVariant(real) : QVariant();
}

// Expects yyyyMMdd: "20240229" is a date, while "20230229" parses as three numbers but fails
// isValid() and reads as null. The size test must come first, as the slices below rely on eight
// characters.
QVariant date(QByteArrayView cell)
{
    const QByteArrayView text = trimmed(cell);
    if (text.size() != 8)
        return {};
    bool ok[3] = {};
    const int year = text.first(4).toInt(&ok[0]);
    const int month = text.sliced(4, 2).toInt(&ok[1]);
    const int day = text.sliced(6, 2).toInt(&ok[2]);
    const QDate d(year, month, day);
    return ok[0] && ok[1] && ok[2] && d.isValid() ? QVariant(d) : QVariant();
}

// Two little-endian 32-bit integers, the Julian day and the milliseconds since midnight: 2451545
// and 45000000 give 2000-01-01 12:30:00. An empty cell of zero bytes has day 0 and so reads as
// null. The eight bytes are guaranteed by lengthFits().
QVariant dateTime(QByteArrayView cell)
{
    const qint32 day = qFromLittleEndian<qint32>(cell.data());
    const qint32 ms = qFromLittleEndian<qint32>(cell.data() + 4);
    if (day <= 0 || ms < 0 || ms >= 24 * 3600 * 1000)
        return {};
    const QDate d = QDate::fromJulianDay(day);
    return d.isValid() ? QVariant(QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms), QTimeZone::UTC)) : QVariant();
}

QVariant logical(char c)
{
    switch (c) {
    case 'T': case 't': case 'Y': case 'y':
        return true;
    case 'F': case 'f': case 'N': case 'n':
        return false;
    // A blank or '?' is unknown, which callers can tell from false.
    default:
        return {};
    }
}

// Which lengths a column of each type may have; anything else is a damaged
// header.
bool lengthFits(char type, int length)
{
    // The converters read fixed widths without looking at the cell's size, so this check is what
    // keeps them inside it: an 'I' column of two bytes would have its four-byte read run on into
    // the next column. A type added to value() needs its length here too.
    switch (type) {
    case 'C': case 'N': case 'F': case '0':
        return length >= 1;
    case 'D': case 'T': case 'B': case 'Y':
        return length == 8;
    case 'L':
        return length == 1;
    case 'I':
        return length == 4;
    // Four bytes hold a binary block number, ten hold it as digits; readMemo() tells them apart by
    // this length.
    case 'M':
        return length == 4 || length == 10;
    default:
        return false;
    }
}

} // namespace

DbfTable::DbfTable() = default;
DbfTable::~DbfTable() = default;

bool DbfTable::fail(const QString &error)
{
    m_error = error;
    return false;
}

// The header is read twice: here to learn whether there is a memo file to look for, then again by
// the other overload, which seeks back to the start.
bool DbfTable::open(const QString &path)
{
    auto table = std::make_unique<QFile>(path);
    if (!table->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Cannot open %1: %2").arg(path, table->errorString()));
    m_ownTable = std::move(table);
    m_table = m_ownTable.get();
    if (!readHeader())
        return false;
    if (m_hasMemo) {
        const QFileInfo info(path);
        // completeBaseName() drops the last extension only, so "a.b.dbf" is paired with "a.b.fpt".
        const QString memoPath = CaseInsensitivePath::find(info.path(), info.completeBaseName() + QStringLiteral(".fpt"));
        auto memo = std::make_unique<QFile>(memoPath);
        if (memoPath.isEmpty() || !memo->open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Cannot open the memo file of %1").arg(path));
        m_ownMemo = std::move(memo);
        m_memo = m_ownMemo.get();
    }
    return open(m_table, m_memo);
}

// Resets the position, the buffer and the error, so one object can read several tables in turn.
bool DbfTable::open(QIODevice *table, QIODevice *memo)
{
    m_error.clear();
    m_table = table;
    m_memo = memo;
    m_nextRecord = 0;
    m_buffer.clear();
    m_bufferAt = 0;
    if (!m_table->seek(0) || !readHeader())
        return false;
    if (!m_codePage.isKnown()) {
        // Once per table: its text may read wrongly, and this says why.
        const auto *file = qobject_cast<QFileDevice *>(m_table);
        qWarning().noquote() << QStringLiteral("DBF table %1: unknown code page mark 0x%2, read as windows-1252")
                                    .arg(file ? file->fileName() : QStringLiteral("(stream)"))
                                    .arg(m_codePage.mark(), 2, 16, QLatin1Char('0'));
    }
    if (m_hasMemo) {
        if (!m_memo || !m_memo->seek(0))
            return fail(QStringLiteral("The table has memo fields but no memo file"));
        // readMemo() measures block positions and memo lengths against this size, taken once at
        // opening.
        m_memoSize = m_memo->size();
        const QByteArray head = m_memo->read(memoHeaderSize);
        if (head.size() < memoHeaderSize)
            return fail(QStringLiteral("The memo file is shorter than its header"));
        // The memo file's numbers are big-endian, unlike the table's. A block size of 0 would put
        // every memo at the start of the file.
        m_memoBlockSize = qFromBigEndian<quint16>(head.constData() + 6);
        if (m_memoBlockSize == 0)
            return fail(QStringLiteral("The memo file names a block size of 0"));
    }
    return m_table->seek(m_headerLength) || fail(QStringLiteral("Cannot reach the first record"));
}

bool DbfTable::readHeader()
{
    m_fields.clear();
    m_hasMemo = false;
    m_nullFlagsOffset = -1;
    m_nullFlagsLength = 0;
    const QByteArray head = m_table->read(fileHeaderSize);
    if (head.size() < fileHeaderSize)
        return fail(QStringLiteral("The file is shorter than a table header"));
    m_version = quint8(head[0]);
    if (m_version != 0x30 && m_version != 0x31 && m_version != 0x03)
        return fail(QStringLiteral("Not a FoxPro table (version byte 0x%1)").arg(m_version, 2, 16, QLatin1Char('0')));
    m_recordCount = le32(head.constData() + 4);
    m_headerLength = qFromLittleEndian<quint16>(head.constData() + 8);
    m_recordLength = qFromLittleEndian<quint16>(head.constData() + 10);
    m_codePage = DbfCodePage::fromMark(quint8(head[29]));
    // A header needs room for at least the end mark, and a record for its deletion flag. A record
    // length of at least 1 also keeps the divisions below and in fillBuffer() from dividing by
    // zero.
    if (m_headerLength < fileHeaderSize + 1 || m_recordLength < 1)
        return fail(QStringLiteral("The header names impossible lengths"));

    const QByteArray descriptors = m_table->read(m_headerLength - fileHeaderSize);
    if (descriptors.size() < m_headerLength - fileHeaderSize)
        return fail(QStringLiteral("The file is shorter than its header"));
    int at = 0;
    int offset = 1; // after the deletion flag
    int nullBits = 0;
    while (true) {
        if (at >= descriptors.size())
            return fail(QStringLiteral("The field list has no end"));
        // Tested before the check for a whole descriptor, because fewer than 32 bytes may be left
        // from the end mark on.
        if (descriptors[at] == descriptorEnd)
            break;
        if (at + descriptorSize > descriptors.size())
            return fail(QStringLiteral("The field list has no end"));
        const char *d = descriptors.constData() + at;
        DbfField field;
        // A name that fills all 11 bytes has no NUL; the limit stops it from running into the type
        // byte.
        field.name = QString::fromLatin1(d, qsizetype(qstrnlen(d, 11)));
        field.type = d[11];
        field.length = quint8(d[16]);
        field.decimals = quint8(d[17]);
        const quint8 flags = quint8(d[18]);
        // Positions are summed from the lengths: columns of 10 and 8 bytes start at 1 and 11, and
        // the next would start at 19.
        field.offset = offset;
        if (!lengthFits(field.type, field.length))
            return fail(QStringLiteral("Field %1 has an unsupported type or length").arg(field.name));
        offset += field.length;
        if (offset > m_recordLength)
            return fail(QStringLiteral("Field %1 lies beyond the record").arg(field.name));
        at += descriptorSize;
        if (field.type == '0') {
            // The system column of NULL bits; the last one wins, as there is
            // only ever one.
            m_nullFlagsOffset = field.offset;
            m_nullFlagsLength = field.length;
            continue;
        }
        // Bits are given out in column order to nullable columns alone: the first gets 0, the
        // ninth gets 8, the lowest bit of the second byte. The system column has left the loop's
        // body above and takes none.
        if (flags & 0x02)
            field.nullBit = nullBits++;
        m_hasMemo = m_hasMemo || field.type == 'M';
        m_fields.append(field);
    }
    // next() indexes the NULL bytes unchecked, so nine nullable fields must have at least two of
    // them.
    if (nullBits > 0 && nullBits > m_nullFlagsLength * 8)
        return fail(QStringLiteral("Nullable fields without their NULL bits"));

    // The records must all be there: a table cut short mid-write would
    // otherwise lose its last records without a word.
    const qint64 size = m_table->size();
    // Whole records only: with a header of 296 bytes, records of 100 and a file of 1297, ten fit
    // and a count of 11 is refused. Extra bytes after the last record do no harm.
    if (m_recordCount > (size - m_headerLength) / m_recordLength)
        return fail(QStringLiteral("The file holds fewer records than its header counts"));
    return true;
}

// Called by next() once it knows that a record is left, so the upper bound is at least 1. Records
// of 100 bytes come 655 at a time; near the end the number left limits the read, which keeps
// trailing bytes out of the buffer.
bool DbfTable::fillBuffer()
{
    const qint64 left = m_recordCount - m_nextRecord;
    const qint64 records = qBound<qint64>(1, bufferBytes / m_recordLength, left);
    m_buffer = m_table->read(records * m_recordLength);
    m_bufferAt = 0;
    if (m_buffer.size() < m_recordLength)
        return fail(QStringLiteral("The file ended before record %1").arg(m_nextRecord + 1));
    m_buffer.truncate(m_buffer.size() - m_buffer.size() % m_recordLength);
    return true;
}

// The record is counted before its values are read, so errors from readMemo() name it counting
// from 1. After a false return the contents of *record are not to be used: some values may still
// be those of the record before.
bool DbfTable::next(Record *record)
{
    if (!m_error.isEmpty() || m_nextRecord >= m_recordCount)
        return false;
    if (m_bufferAt >= m_buffer.size() && !fillBuffer())
        return false;
    // A view into m_buffer, good only until the next refill.
    const QByteArrayView bytes(m_buffer.constData() + m_bufferAt, m_recordLength);
    m_bufferAt += m_recordLength;
    ++m_nextRecord;

    record->deleted = bytes[0] == '*';
    record->values.resize(m_fields.size());
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const DbfField &field = m_fields[i];
        if (field.nullBit >= 0) {
            const auto flags = quint8(bytes[m_nullFlagsOffset + field.nullBit / 8]);
            // Bit 10 is mask 4 of the second byte. The test comes before the cell is converted, so
            // whatever bytes a NULL leaves in its cell, even a bad memo block number, are ignored.
            if (flags & (1u << (field.nullBit % 8))) {
                record->values[i] = QVariant();
                continue;
            }
        }
        bool ok = true;
        record->values[i] = value(field, bytes, &ok);
        if (!ok)
            return false;
    }
    return true;
}

// Only a memo can fail and clear *ok; an unreadable number, date or logical just reads as null.
QVariant DbfTable::value(const DbfField &field, QByteArrayView record, bool *ok)
{
    const QByteArrayView cell = record.sliced(field.offset, field.length);
    switch (field.type) {
    case 'C':
        return m_codePage.decode(rightTrimmed(cell));
    case 'N':
    case 'F':
        return number(cell, field.decimals);
    case 'D':
        return date(cell);
    case 'T':
        return dateTime(cell);
    case 'L':
        return logical(cell[0]);
    case 'I':
        return qlonglong(qFromLittleEndian<qint32>(cell.data()));
    case 'B': {
        double real = 0;
        // The bytes are put in the host's order as an integer first, then copied bit for bit into
        // the double.
        const quint64 bits = qFromLittleEndian<quint64>(cell.data());
        std::memcpy(&real, &bits, sizeof real);
        return real;
    }
    case 'Y':
        // Stored as an integer of ten-thousandths: 123456 reads as 12.3456.
        return double(qFromLittleEndian<qint64>(cell.data())) / 10000.0;
    case 'M': {
        QVariant memo;
        *ok = readMemo(cell, &memo);
        return memo;
    }
    default:
        return {};
    }
}

bool DbfTable::readMemo(QByteArrayView cell, QVariant *value)
{
    qint64 block = 0;
    if (cell.size() == 4) {
        block = le32(cell.data());
    } else {
        const QByteArrayView digits = trimmed(cell);
        // Blank digits are valid and leave block 0, which means no memo.
        bool ok = digits.isEmpty();
        if (!ok)
            block = digits.toLongLong(&ok);
        if (!ok || block < 0)
            return fail(QStringLiteral("Record %1 names no memo block").arg(m_nextRecord));
    }
    if (block == 0) {
        *value = QString();
        return true;
    }
    // Both checked against the file's size before anything is read, so a
    // damaged number can neither overflow nor make the reader allocate
    // beyond the file.
    const qint64 at = block * m_memoBlockSize;
    // Block 8 of 64 bytes starts at byte 512, and its own 8-byte header must still fit before the
    // end. Even ten digits times the largest block size, 65535, stay near 6.6e14, well within
    // qint64.
    if (at > m_memoSize - memoHeaderSize || !m_memo->seek(at))
        return fail(QStringLiteral("Record %1 names a memo block beyond the memo file").arg(m_nextRecord));
    const QByteArray head = m_memo->read(memoHeaderSize);
    if (head.size() < memoHeaderSize)
        return fail(QStringLiteral("Record %1 names a memo block beyond the memo file").arg(m_nextRecord));
    // The block type in the first four bytes is not looked at, so a block of any type is decoded
    // as text.
    const qint64 length = qFromBigEndian<quint32>(head.constData() + 4);
    if (length > m_memoSize - at - memoHeaderSize)
        return fail(QStringLiteral("Record %1 has a memo longer than the memo file").arg(m_nextRecord));
    const QByteArray data = m_memo->read(length);
    if (data.size() < length)
        return fail(QStringLiteral("Record %1 has a memo longer than the memo file").arg(m_nextRecord));
    *value = m_codePage.decode(data);
    return true;
}

} // namespace dbf
