#pragma once

#include <QByteArrayView>
#include <QString>

namespace dbf {

// The code page a table's header names (its language driver mark, byte 29)
// and the decoding of its text, as the FoxPro driver does it for the marks
// FoxPro writes: 0x01 437, 0x02 850, 0x03 and 0x57 Windows-1252, 0x64 852,
// 0x65 866, 0x66 865, 0x67 861, 0x6A 737, 0x6B 857, 0xC8 Windows-1250, 0xC9
// Windows-1251, 0xCA Windows-1254, 0xCB Windows-1253. A table that names
// none (0x00) is read as Windows-1252, the code page FoxPro writes by
// default; so is one with a mark this reader does not know (isKnown() is
// then false, and the reader says so).
//
// Every byte decodes to exactly one character; a byte the code page leaves
// undefined keeps its Latin-1 code point, so that no byte is ever lost. The
// tables are the program's own (DbfCodePageTables, written by
// codepages.py): the same on every platform, whatever converters the system
// has.
class DbfCodePage
{
public:
    DbfCodePage(); // no mark: Windows-1252
    static DbfCodePage fromMark(quint8 mark);

    quint8 mark() const { return m_mark; }
    bool isKnown() const { return m_known; }
    // The code page's name, such as "IBM850" or "windows-1252".
    const char *name() const { return m_name; }
    QString decode(QByteArrayView bytes) const;

private:
    DbfCodePage(quint8 mark, bool known, const char *name, const char16_t *upperHalf);

    quint8 m_mark;
    bool m_known;
    const char *m_name;
    const char16_t *m_upperHalf; // the characters of the bytes 0x80 to 0xFF
};

} // namespace dbf
