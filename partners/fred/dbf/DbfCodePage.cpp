/*
 * Decodes table text one byte at a time: ASCII bytes stand for themselves and the others are
 * looked up in a 128-entry table. fromMark() chooses that table by the header's mark and falls
 * back to Windows-1252 for an unknown one. The object holds only pointers to static data, so it is
 * cheap to copy.
 */
#include "partners/fred/dbf/DbfCodePage.h"

#include "partners/fred/dbf/DbfCodePageTables.h"

namespace dbf {

namespace {

struct Page {
    const char *name;
    const codepages::UpperHalf *upperHalf;
};

// The marks FoxPro writes; 0x00 (none named) is read as FoxPro's default.
const Page *pageOfMark(quint8 mark)
{
    // Static because the function returns pointers to these entries, which must outlive the call.
    static const Page ibm437{"IBM437", &codepages::ibm437}, ibm737{"IBM737", &codepages::ibm737},
        ibm850{"IBM850", &codepages::ibm850}, ibm852{"IBM852", &codepages::ibm852},
        ibm857{"IBM857", &codepages::ibm857}, ibm861{"IBM861", &codepages::ibm861},
        ibm865{"IBM865", &codepages::ibm865}, ibm866{"IBM866", &codepages::ibm866},
        windows1250{"windows-1250", &codepages::windows1250}, windows1251{"windows-1251", &codepages::windows1251},
        windows1252{"windows-1252", &codepages::windows1252}, windows1253{"windows-1253", &codepages::windows1253},
        windows1254{"windows-1254", &codepages::windows1254};
    switch (mark) {
    case 0x00:
    case 0x03:
    case 0x57: return &windows1252;
    case 0x01: return &ibm437;
    case 0x02: return &ibm850;
    case 0x64: return &ibm852;
    case 0x65: return &ibm866;
    case 0x66: return &ibm865;
    case 0x67: return &ibm861;
    case 0x6A: return &ibm737;
    case 0x6B: return &ibm857;
    case 0xC8: return &windows1250;
    case 0xC9: return &windows1251;
    case 0xCA: return &windows1254;
    case 0xCB: return &windows1253;
    // Null, not the default page, so that fromMark() can tell an unknown mark from 0x00.
    default: return nullptr;
    }
}

} // namespace

DbfCodePage::DbfCodePage()
    : DbfCodePage(fromMark(0x00))
{
}

DbfCodePage::DbfCodePage(quint8 mark, bool known, const char *name, const char16_t *upperHalf)
    : m_mark(mark)
    , m_known(known)
    , m_name(name)
    , m_upperHalf(upperHalf)
{
}

DbfCodePage DbfCodePage::fromMark(quint8 mark)
{
    const Page *page = pageOfMark(mark);
    // The unknown mark itself is kept, so mark() can still report it.
    if (!page)
        return DbfCodePage(mark, false, "windows-1252", codepages::windows1252.data());
    return DbfCodePage(mark, true, page->name, page->upperHalf->data());
}

QString DbfCodePage::decode(QByteArrayView bytes) const
{
    // One byte gives one character, so the length is known beforehand. The text starts
    // uninitialised, and the loop writes every position.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (const char c : bytes) {
        // char may be signed, and a negative value would pass the ASCII test. The byte 0xE9
        // becomes 233 and reads entry 233 - 128 = 105.
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte < 0x80 ? char16_t(byte) : m_upperHalf[byte - 0x80];
    }
    return text;
}

} // namespace dbf
