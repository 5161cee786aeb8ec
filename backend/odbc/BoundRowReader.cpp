#include "backend/odbc/BoundRowReader.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QStringList>
#include <QTime>
#include <QVariant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace odbc {

// The header keeps the ODBC types out; these are the same types.
static_assert(std::is_same_v<SQLLEN, std::ptrdiff_t>);
static_assert(std::is_same_v<SQLULEN, std::size_t>);
static_assert(std::is_same_v<SQLUSMALLINT, unsigned short>);
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

namespace {

// What one fetch may bind at most, and how many rows it may ask for: a
// block this size (a few dozen rows of sixty text columns) costs a driver
// call per block instead of one per cell, and beyond it more rows save
// nothing measurable but memory.
constexpr std::ptrdiff_t blockBytes = 256 * 1024;
constexpr std::size_t mostRows = 1024;
// The longest text bound in place, in UTF-16 units or UTF-8 bytes; longer or
// unbounded columns (TEXT, varchar(max)) are read with SQLGetData.
constexpr std::ptrdiff_t longestBoundText = 4096;

SQLHANDLE handleOf(const QVariant &handle)
{
    // Qt's ODBC driver hands its handles over as QVariants holding an
    // SQLHANDLE; the other drivers' handles are of other types.
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return nullptr;
    return *static_cast<const SQLHANDLE *>(handle.constData());
}

// Whether Qt's driver reads this connection's text as UTF-16, asked as it
// asks. A driver it finds out about only by running a statement is left to
// Qt: its text could be in another encoding.
bool readsUtf16(SQLHANDLE connection)
{
    const std::pair<SQLUSMALLINT, SQLUINTEGER> conversions[] = {
        {SQL_CONVERT_CHAR, SQL_CVT_WCHAR},
        {SQL_CONVERT_VARCHAR, SQL_CVT_WVARCHAR},
        {SQL_CONVERT_LONGVARCHAR, SQL_CVT_WLONGVARCHAR},
    };
    for (const auto &[info, wide] : conversions) {
        SQLUINTEGER mask = 0;
        const SQLRETURN r = SQLGetInfo(connection, info, &mask, sizeof(mask), nullptr);
        if (SQL_SUCCEEDED(r) && (mask & wide))
            return true;
    }
    return false;
}

QString diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList descriptions;
    QStringList states;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[SQL_SQLSTATE_SIZE + 1] = {};
        SQLWCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRecW(type, handle, record, state, &native, message,
                                           SQLSMALLINT(std::size(message)), &length);
        if (!SQL_SUCCEEDED(r))
            break;
        length = std::clamp<SQLSMALLINT>(length, 0, SQLSMALLINT(std::size(message) - 1));
        descriptions << QString::fromUtf16(reinterpret_cast<const char16_t *>(message), length);
        states << QString::fromUtf16(reinterpret_cast<const char16_t *>(state));
    }
    return descriptions.join(QLatin1Char(' ')) + QStringLiteral(", ") + states.join(QLatin1Char(';'));
}

// Writes `value` in decimal so that it ends just before `end`; answers
// where it starts.
char16_t *decimal(char16_t *end, std::uint64_t value, bool negative)
{
    do {
        *--end = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (negative)
        *--end = u'-';
    return end;
}

// The integer of type T in the bound cell, in decimal ending before `end`.
template <typename T>
char16_t *integer(const char *cell, char16_t *end)
{
    T value;
    std::memcpy(&value, cell, sizeof(value));
    if constexpr (std::is_signed_v<T>) {
        if (value < 0)
            return decimal(end, 0 - std::uint64_t(value), true);
    }
    return decimal(end, std::uint64_t(value), false);
}

char16_t *twoDigits(char16_t *at, unsigned value)
{
    *at++ = char16_t(u'0' + value / 10 % 10);
    *at++ = char16_t(u'0' + value % 10);
    return at;
}

// "yyyy-MM-dd", as Qt writes a date of years 1 to 9999.
char16_t *isoDate(char16_t *at, int year, unsigned month, unsigned day)
{
    at = twoDigits(at, unsigned(year) / 100);
    at = twoDigits(at, unsigned(year) % 100);
    *at++ = u'-';
    at = twoDigits(at, month);
    *at++ = u'-';
    return twoDigits(at, day);
}

} // namespace

std::unique_ptr<BoundRowReader> BoundRowReader::attach(QSqlQuery &query, const QSqlRecord &record)
{
    const QSqlResult *result = query.result();
    if (!result || !query.driver() || !query.isActive() || !query.isSelect() || query.at() != QSql::BeforeFirstRow)
        return nullptr;
    const SQLHANDLE statement = handleOf(result->handle());
    const SQLHANDLE connection = handleOf(query.driver()->handle());
    if (!statement || !connection || !readsUtf16(connection))
        return nullptr;
    SQLUSMALLINT fetchScroll = SQL_FALSE;
    if (!SQL_SUCCEEDED(SQLGetFunctions(connection, SQL_API_SQLFETCHSCROLL, &fetchScroll)) || fetchScroll != SQL_TRUE)
        return nullptr;
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &count)) || count <= 0 || count != record.count())
        return nullptr;

    // Each column bound to the C type Qt's driver reads it as.
    std::vector<Column> columns(static_cast<std::size_t>(count));
    std::ptrdiff_t rowBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QSqlField field = record.field(i);
        Column &column = columns[std::size_t(i)];
        const auto bind = [&column](Kind kind, SQLSMALLINT cType, std::size_t width) {
            column.kind = kind;
            column.cType = cType;
            column.width = std::ptrdiff_t(width);
        };
        // Text as wide as the column's declared characters can be: two
        // UTF-16 units or four UTF-8 bytes each, and the terminator. Wider
        // columns stay unbound.
        const auto bindText = [&column, &field](Kind kind, SQLSMALLINT cType, std::ptrdiff_t perCharacter,
                                                std::ptrdiff_t unit) {
            const std::ptrdiff_t declared = field.length() > 0 ? std::ptrdiff_t(field.length()) : 0;
            column.kind = kind;
            column.cType = cType;
            if (declared > 0 && declared * perCharacter <= longestBoundText) {
                column.width = (declared * perCharacter + 1) * unit;
                return;
            }
            // The pieces Qt's driver reads such a column in, so the driver
            // is asked exactly as before.
            column.bound = false;
            column.piece = declared <= 0 ? 256 : declared > 65536 ? 65536 : declared + 1;
        };
        switch (field.metaType().id()) {
        case QMetaType::LongLong:
            bind(Kind::SignedBig, SQL_C_SBIGINT, sizeof(SQLBIGINT));
            break;
        case QMetaType::ULongLong:
            bind(Kind::UnsignedBig, SQL_C_UBIGINT, sizeof(SQLUBIGINT));
            break;
        case QMetaType::Int:
        case QMetaType::Short:
            bind(Kind::Signed, SQL_C_SLONG, sizeof(SQLINTEGER));
            break;
        case QMetaType::UInt:
        case QMetaType::UShort:
            // Read wide: a value the unsigned type cannot hold (a negative
            // TINYINT, which Qt's driver reads as unsigned) fails a bound
            // fetch where the driver's SQLGetData wraps it into 32 bits.
            bind(Kind::Unsigned, SQL_C_SBIGINT, sizeof(SQLBIGINT));
            break;
        case QMetaType::QDate:
            bind(Kind::Date, SQL_C_DATE, sizeof(DATE_STRUCT));
            break;
        case QMetaType::QTime:
            bind(Kind::Time, SQL_C_TIME, sizeof(TIME_STRUCT));
            break;
        case QMetaType::QDateTime:
            bind(Kind::DateTime, SQL_C_TIMESTAMP, sizeof(TIMESTAMP_STRUCT));
            break;
        case QMetaType::QString:
            bindText(Kind::WideText, SQL_C_WCHAR, 2, sizeof(SQLWCHAR));
            break;
        case QMetaType::Double:
            switch (query.numericalPrecisionPolicy()) {
            case QSql::LowPrecisionDouble:
                bind(Kind::Double, SQL_C_DOUBLE, sizeof(SQLDOUBLE));
                break;
            case QSql::LowPrecisionInt32:
                bind(Kind::Signed, SQL_C_SLONG, sizeof(SQLINTEGER));
                break;
            case QSql::LowPrecisionInt64:
                bind(Kind::SignedBig, SQL_C_SBIGINT, sizeof(SQLBIGINT));
                break;
            default:
                return nullptr;
            }
            break;
        case QMetaType::QByteArray:
            return nullptr;
        default:
            // Qt's driver reads the other types (a REAL among them) as
            // narrow text.
            bindText(Kind::NarrowText, SQL_C_CHAR, 4, 1);
            break;
        }
        rowBytes += column.width + std::ptrdiff_t(sizeof(SQLLEN));
    }

    // Unbound columns are read after each fetch of one row; one before a
    // bound column only where the driver allows reading unbound columns
    // anywhere.
    const auto firstUnbound = std::find_if(columns.begin(), columns.end(), [](const Column &c) { return !c.bound; });
    const bool anyUnbound = firstUnbound != columns.end();
    if (anyUnbound && std::any_of(firstUnbound, columns.end(), [](const Column &c) { return c.bound; })) {
        SQLUINTEGER getData = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(connection, SQL_GETDATA_EXTENSIONS, &getData, sizeof(getData), nullptr))
            || !(getData & SQL_GD_ANY_COLUMN))
            return nullptr;
    }
    const std::size_t rows =
        anyUnbound ? 1
                   : std::clamp<std::size_t>(std::size_t(blockBytes / std::max<std::ptrdiff_t>(rowBytes, 1)), 1,
                                             mostRows);
    for (Column &column : columns) {
        column.buffer.resize(std::size_t(column.width) * rows);
        column.indicators.resize(rows);
    }
    std::unique_ptr<BoundRowReader> reader(new BoundRowReader(statement, rows, std::move(columns)));

    // Any refusal leaves the statement as it was (the destructor unbinds),
    // for the rows to be read as before.
    const auto set = [statement](SQLINTEGER attribute, SQLPOINTER value) {
        return SQL_SUCCEEDED(SQLSetStmtAttr(statement, attribute, value, 0));
    };
    if (!set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN(SQL_BIND_BY_COLUMN)))
        || !set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(rows)))
        || !set(SQL_ATTR_ROW_STATUS_PTR, reader->m_status.data())
        || !set(SQL_ATTR_ROWS_FETCHED_PTR, &reader->m_fetched))
        return nullptr;
    // A driver may take fewer rows than asked (01S02); more it may not.
    SQLULEN taken = 0;
    if (!SQL_SUCCEEDED(SQLGetStmtAttr(statement, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr)) || taken < 1
        || taken > rows)
        return nullptr;
    reader->m_rows = std::size_t(taken);
    for (std::size_t i = 0; i < reader->m_columns.size(); ++i) {
        Column &column = reader->m_columns[i];
        if (!column.bound)
            continue;
        if (!SQL_SUCCEEDED(SQLBindCol(statement, SQLUSMALLINT(i + 1), column.cType, column.buffer.data(),
                                      column.width, column.indicators.data())))
            return nullptr;
    }
    return reader;
}

BoundRowReader::BoundRowReader(void *statement, std::size_t rows, std::vector<Column> columns)
    : m_statement(statement)
    , m_rows(rows)
    , m_columns(std::move(columns))
    , m_status(rows, SQL_ROW_NOROW)
{
}

BoundRowReader::~BoundRowReader()
{
    SQLFreeStmt(m_statement, SQL_UNBIND);
    SQLSetStmtAttr(m_statement, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(m_statement, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(m_statement, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN(1)), 0);
}

void BoundRowReader::fail(const QString &what)
{
    m_failed = true;
    m_ended = true;
    m_errorText = diagnostics(SQL_HANDLE_STMT, m_statement) + QLatin1Char(' ') + what;
}

bool BoundRowReader::fetchBlock()
{
    m_fetched = 0;
    const SQLRETURN r = SQLFetchScroll(m_statement, SQL_FETCH_NEXT, 0);
    if (r == SQL_NO_DATA || (SQL_SUCCEEDED(r) && m_fetched == 0)) {
        m_ended = true;
        return false;
    }
    if (!SQL_SUCCEEDED(r)) {
        fail(QStringLiteral("Unable to fetch next"));
        return false;
    }
    m_row = 0;
    return true;
}

bool BoundRowReader::next()
{
    while (!m_ended) {
        if (!m_started || m_row + 1 >= std::min<std::size_t>(m_fetched, m_rows)) {
            m_started = true;
            if (!fetchBlock())
                return false;
        } else {
            ++m_row;
        }
        const SQLUSMALLINT status = m_status[m_row];
        if (status == SQL_ROW_NOROW)
            continue;
        if (status == SQL_ROW_ERROR) {
            fail(QStringLiteral("Unable to fetch row"));
            return false;
        }
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            Column &column = m_columns[i];
            column.formatted = false;
            if (!column.bound) {
                // In column order, which every driver allows.
                if (!readUnbound(i))
                    return false;
                continue;
            }
            if (column.kind != Kind::WideText && column.kind != Kind::NarrowText)
                continue;
            // A value longer than its column's declared size, which a
            // driver should never give, would have been cut: never written.
            const SQLLEN length = column.indicators[m_row];
            const SQLLEN unit = column.kind == Kind::WideText ? SQLLEN(sizeof(SQLWCHAR)) : 1;
            if (length == SQL_NO_TOTAL || (length != SQL_NULL_DATA && length > column.width - unit)) {
                fail(QStringLiteral("A value is longer than its column"));
                return false;
            }
        }
        return true;
    }
    return false;
}

bool BoundRowReader::readUnbound(std::size_t index)
{
    // As Qt's driver reads text: piece by piece until one is not full, each
    // piece without a terminator the driver leaves at its end, narrow text
    // decoded per piece.
    Column &column = m_columns[index];
    const bool wide = column.kind == Kind::WideText;
    const SQLLEN unit = wide ? SQLLEN(sizeof(SQLWCHAR)) : 1;
    const SQLLEN pieceBytes = SQLLEN(column.piece) * unit;
    if (column.buffer.size() < std::size_t(pieceBytes))
        column.buffer.resize(std::size_t(pieceBytes));
    column.text.clear();
    column.indicators[m_row] = 0;
    for (;;) {
        SQLLEN length = 0;
        const SQLRETURN r = SQLGetData(m_statement, SQLUSMALLINT(index + 1), column.cType, column.buffer.data(),
                                       pieceBytes, &length);
        if (r == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(r)) {
            fail(QStringLiteral("Unable to read a long value"));
            return false;
        }
        if (length == SQL_NULL_DATA) {
            column.indicators[m_row] = SQL_NULL_DATA;
            break;
        }
        qsizetype size = r == SQL_SUCCESS_WITH_INFO || length == SQL_NO_TOTAL ? qsizetype(column.piece)
                                                                               : qsizetype(length / unit);
        size = std::min<qsizetype>(size, qsizetype(column.piece));
        const char *data = column.buffer.data();
        if (wide) {
            const auto *units = reinterpret_cast<const char16_t *>(data);
            if (size > 0 && units[size - 1] == 0)
                --size;
            column.text.append(QStringView(units, size));
        } else {
            if (size > 0 && data[size - 1] == 0)
                --size;
            column.text.append(QString::fromUtf8(data, size));
        }
        if (length != SQL_NO_TOTAL && length < pieceBytes - unit)
            break;
    }
    column.formatted = true;
    return true;
}

bool BoundRowReader::isNull(int column) const
{
    return m_columns[std::size_t(column)].indicators[m_row] == SQL_NULL_DATA;
}

QStringView BoundRowReader::text(int index)
{
    Column &column = m_columns[std::size_t(index)];
    const SQLLEN length = column.indicators[m_row];
    if (length == SQL_NULL_DATA) {
        // What QVariant writes for the null value of the column's type.
        switch (column.kind) {
        case Kind::Signed:
        case Kind::Unsigned:
        case Kind::SignedBig:
        case Kind::UnsignedBig:
        case Kind::Double:
            return u"0";
        default:
            return {};
        }
    }
    if (column.formatted)
        return column.text;
    const char *cell = column.buffer.data() + std::ptrdiff_t(m_row) * column.width;
    if (column.kind == Kind::WideText) {
        // The bound text itself, without a copy.
        const auto *units = reinterpret_cast<const char16_t *>(cell);
        qsizetype size = qsizetype(length / SQLLEN(sizeof(SQLWCHAR)));
        if (size > 0 && units[size - 1] == 0)
            --size;
        return QStringView(units, size);
    }

    // Numbers, dates and date-times are written as ASCII here and copied
    // into the column's own text, whose storage is kept from row to row.
    char16_t ascii[32];
    char16_t *const end = ascii + std::size(ascii);
    const char16_t *first = nullptr;
    const char16_t *last = end;
    switch (column.kind) {
    case Kind::Signed:
        first = integer<SQLINTEGER>(cell, end);
        break;
    case Kind::Unsigned: {
        SQLBIGINT value;
        std::memcpy(&value, cell, sizeof(value));
        first = decimal(end, std::uint32_t(value), false);
        break;
    }
    case Kind::SignedBig:
        first = integer<SQLBIGINT>(cell, end);
        break;
    case Kind::UnsignedBig:
        first = integer<SQLUBIGINT>(cell, end);
        break;
    case Kind::Double: {
        SQLDOUBLE value;
        std::memcpy(&value, cell, sizeof(value));
        column.text = QVariant(double(value)).toString();
        break;
    }
    case Kind::Date: {
        DATE_STRUCT value;
        std::memcpy(&value, cell, sizeof(value));
        if (value.year >= 1 && value.year <= 9999 && QDate::isValid(value.year, value.month, value.day)) {
            first = ascii;
            last = isoDate(ascii, value.year, value.month, value.day);
        } else {
            column.text = QVariant(QDate(value.year, value.month, value.day)).toString();
        }
        break;
    }
    case Kind::Time: {
        TIME_STRUCT value;
        std::memcpy(&value, cell, sizeof(value));
        column.text = QVariant(QTime(value.hour, value.minute, value.second)).toString();
        break;
    }
    case Kind::DateTime: {
        TIMESTAMP_STRUCT value;
        std::memcpy(&value, cell, sizeof(value));
        const int milliseconds = int(value.fraction / 1000000);
        if (value.year >= 1 && value.year <= 9999 && QDate::isValid(value.year, value.month, value.day)
            && QTime::isValid(value.hour, value.minute, value.second, milliseconds)) {
            // The wall-clock time as stored, as Qt writes a date-time
            // without a zone ("yyyy-MM-ddTHH:mm:ss.zzz"): no local time is
            // made of it, which would move a time daylight saving skips and
            // look the zone up for every value.
            char16_t *at = isoDate(ascii, value.year, value.month, value.day);
            *at++ = u'T';
            at = twoDigits(at, value.hour);
            *at++ = u':';
            at = twoDigits(at, value.minute);
            *at++ = u':';
            at = twoDigits(at, value.second);
            *at++ = u'.';
            *at++ = char16_t(u'0' + milliseconds / 100);
            at = twoDigits(at, unsigned(milliseconds) % 100);
            first = ascii;
            last = at;
        } else {
            // Not a date-time Qt can hold: what it makes of the value.
            column.text = QVariant(QDateTime(QDate(value.year, value.month, value.day),
                                             QTime(value.hour, value.minute, value.second, milliseconds)))
                              .toString();
        }
        break;
    }
    case Kind::NarrowText: {
        qsizetype size = qsizetype(length);
        if (size > 0 && cell[size - 1] == 0)
            --size;
        column.text = QString::fromUtf8(cell, size);
        break;
    }
    case Kind::WideText:
        break;
    }
    if (first) {
        column.text.resize(last - first);
        std::memcpy(static_cast<void *>(column.text.data()), first, std::size_t(last - first) * sizeof(char16_t));
    }
    column.formatted = true;
    return column.text;
}

} // namespace odbc
