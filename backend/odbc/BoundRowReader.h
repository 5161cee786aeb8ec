#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

class QSqlQuery;
class QSqlRecord;

namespace odbc {

// Reads the rows of a statement that Qt's ODBC driver has executed straight
// through the ODBC API: every column bound once, many rows per fetch. Asking
// the driver for each cell of each row (what QSqlQuery::next() and value()
// do) costs a driver call, a conversion set-up and a QVariant per cell; for
// an extraction of a hundred thousand rows of sixty columns that was most of
// its time.
//
// Each cell's text is what QSqlQuery::value(column).toString() gives for it:
// the column is bound to the C type Qt's driver reads it as (from the
// query's record and its numerical precision policy), and the value written
// as QVariant writes the Qt type it would have become. One difference is
// meant: Qt's driver makes every date-time a local time, which moves a time
// in the hour a daylight-saving change skips by that hour; here a date-time
// is the wall-clock time the database holds. Text is never cut: a column
// that may hold more than a buffer bound in place is read with SQLGetData,
// one row per fetch.
//
// attach() answers no reader (and leaves the query as it was, to be read
// row by row as before) when the query holds no ODBC statement, a column is
// of a type not read here (binary columns, Qt's high-precision policy), the
// driver's text is not UTF-16, or the driver cannot bind or fetch blocks as
// asked. Once a reader is attached, the rows are its alone.
class BoundRowReader
{
public:
    // `record` is the executed query's record (query.record()).
    static std::unique_ptr<BoundRowReader> attach(QSqlQuery &query, const QSqlRecord &record);
    // Unbinds the columns and resets the statement's fetch attributes before
    // the buffers go, so the statement never points at freed memory.
    ~BoundRowReader();

    BoundRowReader(const BoundRowReader &) = delete;
    BoundRowReader &operator=(const BoundRowReader &) = delete;

    // Moves to the next row. False after the last row, and on a failure
    // (failed(), errorText()): a connection lost while the rows come in
    // ends the rows as the last one would, and only failed() tells them
    // apart.
    bool next();
    bool failed() const { return m_failed; }
    QString errorText() const { return m_errorText; }

    // The current row's cell: NULL or not, and its text. The view holds
    // until the next call of next().
    bool isNull(int column) const;
    QStringView text(int column);

    // How many rows each fetch asks for.
    std::size_t rowsPerFetch() const { return m_rows; }

private:
    enum class Kind : std::uint8_t { Signed, Unsigned, SignedBig, UnsignedBig, Double, Date, Time, DateTime, WideText, NarrowText };
    struct Column {
        Kind kind = Kind::WideText;
        short cType = 0;
        // Bytes per row of the bound buffer. A text column that may hold
        // more than any buffer bound in place (TEXT, varchar(max)) is not
        // bound: its cells are read with SQLGetData, in pieces as Qt's
        // driver reads them (`piece` characters each).
        std::ptrdiff_t width = 0;
        bool bound = true;
        std::ptrdiff_t piece = 0;
        std::vector<char> buffer;
        std::vector<std::ptrdiff_t> indicators;
        // The text of the current row's cell when it is not a view into the
        // bound buffer; formatted on the first ask.
        QString text;
        bool formatted = false;
    };

    BoundRowReader(void *statement, std::size_t rows, std::vector<Column> columns);
    bool fetchBlock();
    bool readUnbound(std::size_t column);
    void fail(const QString &what);

    void *m_statement;
    std::size_t m_rows;
    std::vector<Column> m_columns;
    std::vector<unsigned short> m_status;
    std::size_t m_fetched = 0;    // rows in the current block
    std::size_t m_row = 0;        // the current row within the block
    bool m_started = false;
    bool m_ended = false;
    bool m_failed = false;
    QString m_errorText;
};

} // namespace odbc
