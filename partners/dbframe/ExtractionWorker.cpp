#include "partners/dbframe/ExtractionWorker.h"

#include "backend/json/IndentedJsonWriter.h"
#include "backend/odbc/BoundRowReader.h"
#include "backend/odbc/QueryTimeout.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/dbframe/PollWorker.h"

#include <QDebug>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include <chrono>
#include <vector>

namespace dbframe {

namespace {

void extractionLogLine(const QString &line)
{
    qInfo().noquote() << line;
}

// The steps between opening and closing the connection; the query lives
// here, so that no handle of the connection is left when it is removed.
// True when every row is in the file.
bool prepareAndCopy(IntegrationApi &integration, const ExtractionJob &job, QSqlDatabase &database)
{
    QSqlQuery query(database);
    query.setForwardOnly(true);
    if (!query.prepare(PartnerSqlHook::rewriteStatement(job.statement))) {
        extractionLogLine(job.callText + job.texts.prepareFailed);
        return false;
    }
    odbc::setQueryTimeout(query, PollWorker::queryTimeout());
    return ExtractionWorker::copyRows(integration, job, query);
}

} // namespace

bool ExtractionWorker::copyRows(IntegrationApi &integration, const ExtractionJob &job, QSqlQuery &query)
{
    if (!query.exec()) {
        extractionLogLine(job.callText + job.texts.executeFailed + query.lastError().text());
        return false;
    }
    // Each row is written as the JSON object a document of its columns
    // would give: the keys in sorted order, an alias selected twice once,
    // with the value of its last column. Which keys come out, in what
    // order, is worked out once per query from such a document.
    const QSqlRecord record = query.record();
    QJsonObject columns;
    for (int i = 0; i < record.count(); ++i)
        columns.insert(record.fieldName(i).toUpper(), i);
    struct Column {
        int index;
        QByteArray prefix; // the separator, the indentation and the quoted key
    };
    std::vector<Column> order;
    order.reserve(std::size_t(columns.size()));
    for (auto it = columns.begin(); it != columns.end(); ++it) {
        QByteArray prefix = order.empty() ? QByteArray("\n    ") : QByteArray(",\n    ");
        IndentedJsonWriter::appendString(prefix, it.key());
        prefix.append(": ");
        order.push_back({it.value().toInt(), prefix});
    }

    // Rows gather in one buffer that goes to the file in large pieces.
    constexpr qsizetype flushAt = 256 * 1024;
    QByteArray buffer;
    buffer.reserve(flushAt + 64 * 1024);
    // Appends one row, its cells in the keys' order; false when the file
    // failed: reading on would only fill memory and time.
    const auto appendRow = [&](auto &&textOf) {
        buffer.append('{');
        for (const Column &column : order) {
            buffer.append(column.prefix);
            IndentedJsonWriter::appendString(buffer, textOf(column.index));
        }
        buffer.append("\n}\n,");
        if (buffer.size() < flushAt)
            return true;
        if (!integration.appendBytesToBufferFile(buffer, job.jsonFile))
            return false;
        buffer.resize(0);
        return true;
    };

    // Through the ODBC API, many rows of bound columns per fetch, where the
    // query's driver allows it; otherwise row by row through the query.
    if (const auto reader = odbc::BoundRowReader::attach(query, record)) {
        while (reader->next()) {
            const bool appended = appendRow([&](int i) {
                return job.nullAsEmpty && reader->isNull(i) ? QStringView() : reader->text(i);
            });
            if (!appended)
                return false;
        }
        if (!buffer.isEmpty() && !integration.appendBytesToBufferFile(buffer, job.jsonFile))
            return false;
        // A connection lost while the rows stream in ends them like the last
        // row would; the file then lacks rows and must not go out as whole.
        if (reader->failed()) {
            extractionLogLine(job.callText + job.texts.executeFailed + reader->errorText());
            return false;
        }
        return true;
    }

    // The columns are read in their own order (a forward-only result hands
    // them over that way) and written in the keys' order.
    std::vector<QString> texts(std::size_t(record.count()));
    while (query.next()) {
        for (int i = 0; i < record.count(); ++i) {
            if (job.nullAsEmpty && query.isNull(i))
                texts[std::size_t(i)].clear();
            else
                texts[std::size_t(i)] = query.value(i).toString();
        }
        if (!appendRow([&texts](int i) { return QStringView(texts[std::size_t(i)]); }))
            return false;
    }
    if (!buffer.isEmpty() && !integration.appendBytesToBufferFile(buffer, job.jsonFile))
        return false;
    // As above: a lost connection must not leave a file that looks whole.
    if (query.lastError().isValid()) {
        extractionLogLine(job.callText + job.texts.executeFailed + query.lastError().text());
        return false;
    }
    return true;
}

bool ExtractionWorker::reportFailed(IntegrationApi &integration, const ExtractionJob &job)
{
    Q_EMIT integration.writeToFileFailed(job.jsonFile->fileName(), job.fileType, integration.identifier());
    return false;
}

bool ExtractionWorker::abandon(IntegrationApi &integration, const ExtractionJob &job)
{
    if (job.jsonFile->isOpen())
        job.jsonFile->close();
    return reportFailed(integration, job);
}

ExtractionTexts ExtractionTexts::named(const QString &operation)
{
    return ExtractionTexts{
        QStringLiteral("     TIME OUT"),
        QStringLiteral("     START"),
        QStringLiteral("     FAILED: Unable to open database - "),
        QStringLiteral("     FAILED: Unable to prepare query: ") + operation + QStringLiteral("()"),
        QStringLiteral("     FAILED: Failed to execute query: "),
        QStringLiteral("     COMPLETE"),
    };
}

bool ExtractionWorker::run(IntegrationApi &integration, const ExtractionJob &job)
{
    const ExtractionTexts &texts = job.texts;
    // The file is reset even when the partner turns out busy: what an
    // earlier extraction left must not be taken for this one's.
    if (!job.resetUnderLock && !integration.resetBufferFile(job.jsonFile))
        return abandon(integration, job);
    if (!job.partnerMutex->tryLock(std::chrono::milliseconds(1000))) {
        extractionLogLine(job.callText + texts.timeOut);
        return job.resetUnderLock ? reportFailed(integration, job) : abandon(integration, job);
    }
    const auto unlock = qScopeGuard([&job] { job.partnerMutex->unlock(); });
    if (job.resetUnderLock && !integration.resetBufferFile(job.jsonFile))
        return abandon(integration, job);
    extractionLogLine(job.callText + texts.start);

    bool copied = false;
    {
        QSqlDatabase database = PartnerConnection::open(job.config);
        if (!database.open())
            extractionLogLine(job.callText + texts.openFailed + database.lastError().text());
        else
            copied = prepareAndCopy(integration, job, database);
        database.close();
    }
    if (!copied) {
        PartnerConnection::remove(job.config.connectionName);
        return abandon(integration, job);
    }
    // finaliseBufferFile reports a file it cannot finish itself.
    const bool finished = integration.finaliseBufferFile(job.fileType, job.to, job.isInitialUpload, job.jsonFile,
                                                         job.gzipFile, job.token);
    PartnerConnection::remove(job.config.connectionName);
    if (finished)
        extractionLogLine(job.callText + texts.complete);
    return finished;
}

} // namespace dbframe
