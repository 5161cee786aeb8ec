#pragma once

#include "integration/contract/tip/SqlDatabaseConfig.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <memory>

class IntegrationApi;
class QFile;
class QSqlQuery;

namespace dbframe {

// The texts a partner's extraction logs after its call text. Each is the
// whole suffix, leading blanks included.
struct ExtractionTexts {
    QString timeOut;
    QString start;
    QString openFailed;    // followed by the driver's error text
    QString prepareFailed;
    QString executeFailed; // followed by the query's error text
    QString complete;

    // The lines most partners log, the prepare failure naming the
    // extraction ("<operation>()").
    static ExtractionTexts named(const QString &operation);
};

// One bulk extraction of a partner database into one analytics buffer file.
struct ExtractionJob {
    std::shared_ptr<QMutex> partnerMutex;
    tip::SqlDatabaseConfig config;
    QString callText;
    // Sent as it is: a window, if the statement has one, is already in it.
    QString statement;
    ExtractionTexts texts;
    // The file and what its completion signal carries: the file type
    // ("patient", "script"), the window's end, the upload's kind and token.
    QString fileType;
    QFile *jsonFile = nullptr;
    QFile *gzipFile = nullptr;
    QDateTime to;
    bool isInitialUpload = false;
    QString token;
    // Reset the file only once the partner mutex is held. An extraction that
    // then finds the partner busy reports its failure but leaves the file,
    // which the one holding the mutex may be writing, untouched.
    bool resetUnderLock = false;
    // A NULL column gives "" rather than the text of its type's default
    // value, which some drivers hand over for a NULL number ("0").
    bool nullAsEmpty = false;
};

// The extraction steps the database partners share, run on the calling
// (pool) thread: the buffer file is reset to "[", the partner mutex tried
// for 1000 ms, the named connection opened and the statement run
// forward-only, so that a driver that streams never holds the whole result.
// Each row becomes one JSON object, written as an indented JSON document of
// the row would be: one key per column in sorted order, the statement's
// alias in upper case (an alias selected twice gives one key, with its last
// column's value), the value as QVariant::toString gives it, always a JSON
// string. The rows come through odbc::BoundRowReader, many per fetch,
// where the driver allows it (a date-time is then the wall-clock time the
// database holds, where a local time would move one that daylight saving
// skips), otherwise row by row through the query. They are written
// straight into one buffer, no document per row, that goes to the file
// every 256 KB, so memory stays flat however many rows come. An empty
// result gives the finished file "[]".
//
// A finished file is announced once, through the integration's
// finaliseBufferFile (writeToFileComplete with dispensingName = its
// identifier). Every early end (mutex busy, open, prepare, execute or fetch
// failure, a write to the file that failed) emits writeToFileFailed
// instead, which the handler reports as an extraction error: the
// unfinished file is never announced. Every step's outcome is logged as the
// call text followed by the partner's text; the connection is closed and
// removed again on every path that opened it, under the mutex.
class ExtractionWorker
{
public:
    // True when the file was finished and announced.
    static bool run(IntegrationApi &integration, const ExtractionJob &job);

    // The steps for a partner that opens and prepares in its own way: runs
    // the prepared query and appends each row to the job's file. True when
    // every row is in the file; a failure is logged with the job's texts.
    static bool copyRows(IntegrationApi &integration, const ExtractionJob &job, QSqlQuery &query);
    // Reports an early end through writeToFileFailed, so that the upload
    // request ends as an error instead of waiting for a file that never
    // comes. Always false. reportFailed leaves the file alone (another
    // extraction may be writing it); abandon first closes the unfinished
    // file as it is.
    static bool reportFailed(IntegrationApi &integration, const ExtractionJob &job);
    static bool abandon(IntegrationApi &integration, const ExtractionJob &job);
};

} // namespace dbframe
