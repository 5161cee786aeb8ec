/*
 * Builds a FoxPro table in memory and saves it in one go. addField() and addRecord() only collect;
 * write() works out the lengths, lays down the header and field descriptors, then appends the
 * records. Values are matched to fields by position, so their order must be that of the addField()
 * calls. If a field is nullable, a hidden last column holds the NULL bits.
 */
#include "tests/support/DbfWriter.h"

#include <QDate>
#include <QDateTime>
#include <QSaveFile>
#include <QtEndian>

namespace tvtest {

DbfWriter::DbfWriter(quint8 version, quint8 codePageMark)
    : m_version(version)
    , m_codePageMark(codePageMark)
{
}

void DbfWriter::addField(const QString &name, char type, int length, int decimals, bool nullable)
{
    m_fields.append({name, type, length, decimals, nullable});
}

void DbfWriter::addRecord(const QList<QVariant> &values, bool deleted)
{
    m_records.append({values, deleted});
}

bool DbfWriter::write(const QString &path) const
{
    int nullable = 0;
    for (const Field &field : m_fields)
        nullable += field.nullable ? 1 : 0;
    // One bit per nullable field, rounded up to whole bytes: 9 such fields need 2 bytes, none
    // needs 0.
    const int nullBytes = (nullable + 7) / 8;
    const int fieldCount = int(m_fields.size()) + (nullable ? 1 : 0);
    // The extra 1 is the deletion mark in front. A C field of 10 and a nullable N field of 8 make
    // 1 + 1 + 10 + 8 = 20.
    int recordLength = 1 + nullBytes;
    for (const Field &field : m_fields)
        recordLength += field.length;
    // FoxPro's header: the fields, the terminator and the 263-byte backlink.
    const int headerLength = 32 + 32 * fieldCount + 1 + 263;

    // Zero-filled, so whatever isn't set below, the backlink included, stays zero. Two fields, one
    // of them nullable, take three descriptors: 32 + 96 + 1 + 263 = 392 bytes.
    QByteArray out(headerLength, '\0');
    out[0] = char(m_version);
    out[1] = char(124);
    out[2] = char(3);
    out[3] = char(1);
    qToLittleEndian<quint32>(quint32(m_records.size()), out.data() + 4);
    qToLittleEndian<quint16>(quint16(headerLength), out.data() + 8);
    qToLittleEndian<quint16>(quint16(recordLength), out.data() + 10);
    out[29] = char(m_codePageMark);
    int at = 32;
    int offset = 1;
    const auto descriptor = [&](const QString &name, char type, int length, int decimals, quint8 flags) {
        // Ten bytes at most, so that a zero is left between the name and the type at byte 11.
        // Field names must differ within their first ten characters.
        const QByteArray bytes = name.toLatin1().left(10);
        out.replace(at, bytes.size(), bytes);
        out[at + 11] = type;
        // Counted from the start of the record, past the deletion mark. It grows by the same
        // lengths as `cell` below, and the two must stay in step.
        qToLittleEndian<quint32>(quint32(offset), out.data() + at + 12);
        out[at + 16] = char(length);
        out[at + 17] = char(decimals);
        out[at + 18] = char(flags);
        at += 32;
        offset += length;
    };
    for (const Field &field : m_fields)
        descriptor(field.name.toUpper(), field.type, field.length, field.decimals, field.nullable ? 0x02 : 0x00);
    // Described last because each record carries its flag bytes behind the last field.
    if (nullable)
        descriptor(QStringLiteral("_NullFlags"), '0', nullBytes, 0, 0x05);
    out[at] = 0x0D;

    for (const auto &[values, deleted] : m_records) {
        // Blanks are the default, so a cell that gets no text, or a shorter one, is padded
        // already.
        QByteArray record(recordLength, ' ');
        record[0] = deleted ? '*' : ' ';
        QByteArray flags(nullBytes, '\0');
        int cell = 1;
        int bit = 0;
        for (qsizetype i = 0; i < m_fields.size(); ++i) {
            const Field &field = m_fields[i];
            // A record with fewer values than fields yields invalid variants here, which are
            // treated as null.
            const QVariant value = values.value(i);
            QByteArray text;
            if (value.isNull()) {
                if (field.nullable)
                    flags[bit / 8] = char(flags[bit / 8] | (1 << (bit % 8)));
                // The cell is binary, and four blanks would read as a large number instead of 0.
                if (field.type == 'I')
                    text = QByteArray(4, '\0');
            } else if (field.type == 'C') {
                // Bytes go in as they are, in whatever code page the table names.
                const QByteArray bytes =
                    value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toLatin1();
                text = bytes.leftJustified(field.length, ' ', true);
            } else if (field.type == 'N') {
                // With length 8 and 2 decimals, 1.5 becomes four blanks and "1.50". The field must
                // be wide enough, since longer text is cut at its end.
                text = QByteArray::number(value.toDouble(), 'f', field.decimals).rightJustified(field.length, ' ', true);
            } else if (field.type == 'D') {
                text = value.toDate().toString(QStringLiteral("yyyyMMdd")).toLatin1();
            } else if (field.type == 'L') {
                text = value.toBool() ? "T" : "F";
            } else if (field.type == 'I') {
                text = QByteArray(4, '\0');
                qToLittleEndian<qint32>(value.toInt(), text.data());
            } else if (field.type == 'T') {
                // The Julian day and the milliseconds since midnight of the
                // wall-clock time as given, whatever its zone.
                const QDateTime at = value.toDateTime();
                text = QByteArray(8, '\0');
                // Two little-endian 32-bit numbers; noon puts 43,200,000 in the second.
                qToLittleEndian<qint32>(qint32(at.date().toJulianDay()), text.data());
                qToLittleEndian<qint32>(at.time().msecsSinceStartOfDay(), text.data() + 4);
            }
            record.replace(cell, text.size(), text);
            cell += field.length;
            // Only nullable fields use up a bit: in nullable, plain, nullable the third field has
            // bit 1.
            bit += field.nullable ? 1 : 0;
        }
        // `cell` now stands behind the last field, where the NULL bits belong.
        record.replace(cell, nullBytes, flags);
        out += record;
    }
    out += char(0x1A);
    // Whole or not at all: a reader never sees half a table.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.commit();
}

} // namespace tvtest
