#pragma once

#include <QByteArrayView>
#include <QString>

namespace dbf {

// The code page a table's header names (its language driver mark) and the
// decoding of its text. FoxPro tables name windows-1252 (marks 0x03 and
// 0x57) or IBM437 (0x01); a table that names none, or one this reader does
// not know, is read as windows-1252, the code page FoxPro writes by default.
class DbfCodePage
{
public:
    enum class Kind { Windows1252, Ibm437 };

    static Kind fromMark(quint8 mark);
    static QString decode(Kind kind, QByteArrayView bytes);
};

} // namespace dbf
