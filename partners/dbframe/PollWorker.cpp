#include "partners/dbframe/PollWorker.h"

#include "backend/odbc/QueryTimeout.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/dbframe/PollThreads.h"

#include <QDebug>
#include <QHash>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <chrono>

namespace dbframe {

namespace {

thread_local PollWatch *currentWatch = nullptr;
std::atomic<std::chrono::seconds::rep> queryTimeoutSeconds{odbc::defaultQueryTimeout.count()};

// The program's log lines go out at info level, unquoted, as the logger
// writes them; from pool threads as from the main thread.
void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

// The steps between opening and closing the connection. The query lives
// here, so that no handle of the connection is left when the caller removes
// it.
void logExecuteFailed(const PollJob &job, const QString &error)
{
    if (job.texts.executeFailedDebug) {
        QDebug debug = qDebug().noquote();
        debug << job.texts.executeFailed;
        debug.quote() << error;
    } else {
        logLine(job.callText + job.texts.executeFailed + error);
    }
}

PollWorker::End query(const PollJob &job, QSqlDatabase &database,
                      const std::function<void(const PartnerRow &)> &takeRow,
                      const std::function<qsizetype()> &counted)
{
    const PollTexts &texts = job.texts;
    QSqlQuery query(database);
    query.setForwardOnly(true);
    const bool bound = job.window == PollWindow::BoundUtc;
    const QString statement = bound ? job.statement : PollWorker::fillWindow(job.statement, job.from, job.to);
    const bool prepared = PollWorker::inDriver([&] {
        if (!query.prepare(PartnerSqlHook::rewriteStatement(statement)))
            return false;
        odbc::setQueryTimeout(query, PollWorker::queryTimeout());
        return true;
    });
    if (PollWorker::givenUp())
        return PollWorker::End::Nothing;
    if (!prepared) {
        logLine(texts.prepareFailedAlone ? texts.prepareFailed : job.callText + texts.prepareFailed);
        if (!texts.prepareFailedGoesOn)
            return PollWorker::End::Deactivate;
    }
    if (bound) {
        query.bindValue(QStringLiteral(":fromDate"), job.from.toUTC());
        query.bindValue(QStringLiteral(":toDate"), job.to.toUTC());
    }
    const bool executed = PollWorker::inDriver([&] { return query.exec(); });
    if (PollWorker::givenUp())
        return PollWorker::End::Nothing;
    if (!executed) {
        logExecuteFailed(job, query.lastError().text());
        return PollWorker::End::Deactivate;
    }
    const PartnerRow row(query);
    qsizetype count = 0;
    while (PollWorker::inDriver([&] { return query.next(); })) {
        takeRow(row);
        ++count;
    }
    if (PollWorker::givenUp())
        return PollWorker::End::Nothing;
    // A connection lost while the rows stream in ends the loop like the
    // last row would: handing on what came so far would let the caller move
    // its mark past the rows that never arrived.
    if (query.lastError().isValid()) {
        logExecuteFailed(job, query.lastError().text());
        return PollWorker::End::Deactivate;
    }
    if (!texts.added.isEmpty())
        logLine(job.callText + texts.added.arg(counted ? counted() : count));
    return PollWorker::End::Complete;
}

} // namespace

PollWatch *PollWatch::current()
{
    return currentWatch;
}

void PollWorker::setCurrent(PollWatch *watch)
{
    currentWatch = watch;
}

std::chrono::seconds PollWorker::queryTimeout()
{
    return std::chrono::seconds(queryTimeoutSeconds.load());
}

void PollWorker::setQueryTimeout(std::chrono::seconds timeout)
{
    queryTimeoutSeconds.store(timeout.count());
}

QThreadPool *PollWorker::threads()
{
    return PollThreads::pool();
}

void PollWorker::logGivenUp(const QString &label, std::chrono::milliseconds limit)
{
    logLine((label.isEmpty() ? QStringLiteral("PollWorker") : label)
            + QStringLiteral(": no answer from the partner database within %1 ms").arg(limit.count()));
}

std::shared_ptr<odbc::DriverWatch::Held> PollWorker::heldBy(const Partner &partner)
{
    // Kept only while some watch holds it: a partner nothing of which sits
    // in the driver needs no entry.
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<odbc::DriverWatch::Held>> byPartner;
    const QString key = partner.kind + QChar(0) + partner.connection;
    const QMutexLocker lock(&mutex);
    std::shared_ptr<odbc::DriverWatch::Held> held = byPartner.value(key).lock();
    if (!held) {
        byPartner.removeIf([](const auto &entry) { return entry.value().expired(); });
        held = std::make_shared<odbc::DriverWatch::Held>();
        byPartner.insert(key, held);
    }
    return held;
}

void PollWorker::logStillInDriver(const QString &callText)
{
    logLine((callText.isEmpty() ? QStringLiteral("PollWorker") : callText)
            + QStringLiteral("    NOT STARTED: the partner's previous call is still in its driver, given up for "
                             "want of an answer; the partner was not asked"));
}

void PollWorker::logNotStarted(const QString &callText, std::chrono::milliseconds limit)
{
    logLine((callText.isEmpty() ? QStringLiteral("PollWorker") : callText)
            + QStringLiteral("    NOT STARTED: every partner poll thread stayed busy for %1 ms; "
                             "the partner was not asked")
                  .arg(limit.count()));
}

QString PollWorker::callText(const QString &operation, const QDateTime &from, const QDateTime &to)
{
    return operation + QLatin1Char('(') + from.toString(Qt::TextDate) + QStringLiteral(", ")
           + to.toString(Qt::TextDate) + QLatin1Char(')');
}

QString PollWorker::windowText(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
}

QString PollWorker::fillWindow(const QString &statement, const QDateTime &from, const QDateTime &to)
{
    const QString fromMark = QStringLiteral("'%1'");
    const QString toMark = QStringLiteral("'%2'");
    // One pass from left to right, so nothing filled in is read again.
    QString filled;
    filled.reserve(statement.size() + 40);
    qsizetype at = 0;
    while (at < statement.size()) {
        if (QStringView(statement).sliced(at).startsWith(fromMark)) {
            filled += QLatin1Char('\'') + windowText(from) + QLatin1Char('\'');
            at += fromMark.size();
        } else if (QStringView(statement).sliced(at).startsWith(toMark)) {
            filled += QLatin1Char('\'') + windowText(to) + QLatin1Char('\'');
            at += toMark.size();
        } else {
            filled += statement[at++];
        }
    }
    return filled;
}

PollWorker::End PollWorker::run(const PollJob &job, const std::function<void(const PartnerRow &)> &takeRow,
                                const std::function<qsizetype()> &counted)
{
    const PollTexts &texts = job.texts;
    if (!job.partnerMutex->tryLock(std::chrono::milliseconds(1000))) {
        logLine(job.callText + texts.timeOut);
        return End::Nothing;
    }
    const auto unlock = qScopeGuard([&job] { job.partnerMutex->unlock(); });
    logLine(job.callText + texts.start);
    if (PollWatch *watch = PollWatch::current())
        watch->setLabel(job.callText + texts.timeOut);

    // An invalid end would enter the statement as an empty literal, which
    // SQL Server reads as 1900-01-01, or be bound as NULL, which matches
    // nothing: the window would look empty and complete, and the caller
    // would move past scripts it never read.
    if (!job.from.isValid()) {
        logLine(job.callText + texts.invalidFrom);
        return End::Nothing;
    }
    if (!job.to.isValid()) {
        logLine(job.callText + texts.invalidTo);
        return End::Nothing;
    }

    End end = End::Nothing;
    {
        QSqlDatabase database = PartnerConnection::open(job.config);
        const bool opened = PollWorker::inDriver([&database] { return database.open(); });
        if (PollWorker::givenUp()) {
            end = End::Nothing;
        } else if (!opened) {
            logLine(job.callText + texts.openFailed + database.lastError().text());
            end = End::Deactivate;
        } else {
            end = query(job, database, takeRow, counted);
        }
        database.close();
    }
    PartnerConnection::remove(job.config.connectionName);
    if (end == End::Complete)
        logLine(job.callText + texts.complete);
    return end;
}

} // namespace dbframe
