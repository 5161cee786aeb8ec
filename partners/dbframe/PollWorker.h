#pragma once

#include "backend/odbc/DriverWatch.h"
#include "backend/odbc/WatchedFuture.h"
#include "integration/contract/tip/DeactivateResult.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "partners/dbframe/PartnerRow.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

namespace dbframe {

// The texts a partner's poll worker logs after its call text. Each is the
// whole suffix, leading blanks included; `added` holds "%1" for the count.
// An empty `added` logs no count line.
struct PollTexts {
    QString timeOut;
    QString start;
    QString invalidFrom;
    QString invalidTo;
    QString openFailed;    // followed by the driver's error text
    QString prepareFailed;
    QString executeFailed; // followed by the query's error text
    QString added;
    QString complete;
    // Partners whose failure lines do not follow the call text: the prepare
    // line is `prepareFailed` alone, and the execute failure goes to the
    // debug log as `executeFailed` and the quoted error text.
    bool prepareFailedAlone = false;
    bool executeFailedDebug = false;
    // Partners that log a statement that does not prepare and run it all
    // the same; the run then fails as any failed run does.
    bool prepareFailedGoesOn = false;
};

// How the window reaches the partner's statement.
enum class PollWindow {
    // '%1' and '%2' (in single quotes) in the text take the window's from
    // and to as written by PollWorker::windowText.
    InText,
    // The placeholders :fromDate and :toDate are bound to the window's ends
    // converted to UTC.
    BoundUtc,
};

// What one poll worker needs, copied into it on the main thread.
struct PollJob {
    std::shared_ptr<QMutex> partnerMutex;
    tip::SqlDatabaseConfig config;
    QString callText;
    QString statement;
    QDateTime from;
    QDateTime to;
    PollTexts texts;
    PollWindow window = PollWindow::InText;
};

// What the awaiting side of a poll knows of its worker: how far it has got
// in the driver, and the line to log should it be given up.
class PollWatch
{
public:
    explicit PollWatch(std::shared_ptr<odbc::DriverWatch::Held> held)
        : driver(std::move(held))
    {
    }

    odbc::DriverWatch driver;

    void setLabel(const QString &label)
    {
        const QMutexLocker lock(&m_mutex);
        m_label = label;
    }
    QString label() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_label;
    }

    // The watch of the poll the calling pool thread runs; none outside onPool.
    static PollWatch *current();

private:
    mutable QMutex m_mutex;
    QString m_label;
};

// The steps every partner's poll worker shares, on a poll thread, each
// step's outcome logged as the call text followed by the partner's text
// (PollTexts), and where each failure leads:
// - the partner mutex, tried for 1000 ms: not had, Nothing (timeOut);
// - the window's check: an invalid end, Nothing (invalidFrom, invalidTo);
// - the named connection: not opened, Deactivate (openFailed);
// - the statement with the window filled in or bound: not prepared,
//   Deactivate (prepareFailed), unless the partner runs it all the same;
//   not run, Deactivate (executeFailed);
// - the rows, handed one by one to the partner's own mapping: a connection
//   lost while they come ends them as the last row would, and is a failed
//   run, Deactivate (executeFailed); all read, Complete (added, complete).
//
// The statement carries a time-out (queryTimeout), and the poll waiting in
// onPool gives up on a worker that has sat in one call of the driver for
// that long and a grace besides, as on one not started within that time:
// a partner server that has stopped answering ends the poll as failed, with
// the call text and the partner's time-out text logged, and the next poll
// reads the window again. The worker, once the driver lets go, drops what it
// read, and ends with Nothing.
class PollWorker
{
public:
    enum class End {
        Nothing,    // not run, or run on an invalid window: try again later
        Deactivate, // the partner database failed
        Complete,
    };

    // "<operation>(<from>, <to>)", the window in Qt's text date format.
    static QString callText(const QString &operation, const QDateTime &from, const QDateTime &to);
    // "yyyy-MM-dd hh:mm:ss:zzz" in the date-time's own time spec.
    static QString windowText(const QDateTime &dateTime);
    // The statement with '%1' and '%2' replaced by the window's quoted ends.
    static QString fillWindow(const QString &statement, const QDateTime &from, const QDateTime &to);

    // Runs the job; takeRow is called once per row, in the statement's order.
    // On any end but Complete the caller drops what takeRow collected: a
    // failure never hands on part of a window. The count line counts rows,
    // or what `counted` gives when the partner counts something else.
    static End run(const PollJob &job, const std::function<void(const PartnerRow &)> &takeRow,
                   const std::function<qsizetype()> &counted = {});

    // run() for a mapping that makes one new record per row, as the
    // integration's poll result: alternative 1 is the complete result made
    // from the records, which then belong to the caller.
    template<typename Result, typename MapRow>
    static Result collect(const PollJob &job, MapRow mapRow)
    {
        using Record = std::remove_pointer_t<std::invoke_result_t<MapRow &, const PartnerRow &>>;
        using Complete = std::variant_alternative_t<1, Result>;
        QList<Record *> records;
        const End end = run(job, [&records, &mapRow](const PartnerRow &row) { records.append(mapRow(row)); });
        if (end == End::Complete)
            return Result{std::in_place_index<1>, Complete{std::move(records)}};
        qDeleteAll(records);
        if (end == End::Deactivate)
            return Result{std::in_place_index<2>, tip::DeactivateResult{}};
        return Result{std::in_place_index<0>};
    }

    // run() for a mapping where the rows that share an id make one record:
    // the id's first row gives the group's header, every row one of its
    // `lines`. The records are made in ascending text order of the ids ("10"
    // before "9"), whatever order the statement gives, and belong to the
    // caller; the count line counts groups.
    template<typename Result, typename IdOf, typename HeaderOf, typename LineOf, typename MakeRecord>
    static Result collectGrouped(const PollJob &job, IdOf idOf, HeaderOf headerOf, LineOf lineOf,
                                 MakeRecord makeRecord)
    {
        using Group = std::invoke_result_t<HeaderOf &, const PartnerRow &>;
        using Complete = std::variant_alternative_t<1, Result>;
        QMap<QString, Group> groups;
        const End end = run(
            job,
            [&](const PartnerRow &row) {
                const QString id = idOf(row);
                auto found = groups.find(id);
                if (found == groups.end())
                    found = groups.insert(id, headerOf(row));
                found->lines.append(lineOf(row));
            },
            [&groups] { return groups.size(); });
        if (end == End::Deactivate)
            return Result{std::in_place_index<2>, tip::DeactivateResult{}};
        if (end != End::Complete)
            return Result{std::in_place_index<0>};
        using Record = std::remove_pointer_t<std::invoke_result_t<MakeRecord &, const QString &, const Group &>>;
        QList<Record *> records;
        records.reserve(groups.size());
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            records.append(makeRecord(it.key(), it.value()));
        return Result{std::in_place_index<1>, Complete{std::move(records)}};
    }

    // One call of the work onPool runs into the driver, or into anything
    // else that waits on the partner (a file on its share): the awaiting
    // poll gives up on the work once one such call has taken longer than
    // the statement time-out and its grace, and its data may then go. So
    // from the call on the work touches nothing but its own copies. False,
    // like a failed call, once it was given up: the work then ends at once
    // and drops what it read. Outside onPool simply the call.
    template<typename Call>
    static bool inDriver(Call call)
    {
        PollWatch *watch = PollWatch::current();
        if (watch && !watch->driver.enterDriver())
            return false;
        const bool ok = call();
        if (watch && !watch->driver.leaveDriver())
            return false;
        return ok;
    }
    // True once the awaiting poll gave up on the work onPool runs.
    static bool givenUp()
    {
        const PollWatch *watch = PollWatch::current();
        return watch && watch->driver.isAbandoned();
    }

    // How long one statement to a partner database may run: 60 seconds.
    // Process-wide; tests shorten it.
    static std::chrono::seconds queryTimeout();
    static void setQueryTimeout(std::chrono::seconds timeout);

    // Who a poll asks: one kind of call (the operation's name) to one
    // partner connection (its connection string, or its folder).
    struct Partner {
        QString kind;
        QString connection;
    };

    // Runs the work on the partners' poll threads (PollThreads), never on
    // Qt's global pool; the caller is suspended, not blocked, until it has
    // finished or is given up (see above), which answers the empty result,
    // a failed poll: the result type's empty value must say so. Work that
    // no poll thread took up within that time never runs, and the call text
    // is logged with the reason: every poll thread busy, the partner never
    // asked.
    //
    // While work of the same partner and kind that was given up still sits
    // in the driver (a server that stopped answering), the next poll takes
    // no thread and does not ask the partner: it fails at once, its call
    // text logged with that reason, as does one queued when that happens.
    // Else a partner that stands still would take a further thread at every
    // poll until none is left for any other partner. Once that call returns,
    // the partner's polls go on.
    template<typename Work>
    static QCoro::Task<std::invoke_result_t<Work &>> onPool(Partner partner, QString callText, Work work)
    {
        using Result = std::invoke_result_t<Work &>;
        std::shared_ptr<odbc::DriverWatch::Held> held = heldBy(partner);
        if (held->count.load() > 0) {
            logStillInDriver(callText);
            co_return Result{};
        }
        auto watch = std::make_shared<PollWatch>(std::move(held));
        // The driver part of the watch lives as long as the whole.
        std::shared_ptr<odbc::DriverWatch> driver(watch, &watch->driver);
        QFuture<Result> future = QtConcurrent::run(threads(), [work = std::move(work), watch]() mutable -> Result {
            if (!watch->driver.begin())
                return Result{};
            setCurrent(watch.get());
            struct Clear {
                ~Clear() { setCurrent(nullptr); }
            } clear;
            return work();
        });
        const std::chrono::milliseconds limit = odbc::callerLimit(queryTimeout());
        const odbc::GaveUp gaveUp = co_await odbc::WatchedFuture<Result>{future, driver, limit, limit};
        if (gaveUp == odbc::GaveUp::NotStarted) {
            logNotStarted(callText, limit);
            co_return Result{};
        }
        if (gaveUp == odbc::GaveUp::WorkerHeld) {
            logStillInDriver(callText);
            co_return Result{};
        }
        if (gaveUp != odbc::GaveUp::None) {
            const QString label = watch->label();
            logGivenUp(label.isEmpty() ? callText : label, limit);
            co_return Result{};
        }
        co_return future.result();
    }
    // Work of no partner in particular; such work shares one lane.
    template<typename Work>
    static QCoro::Task<std::invoke_result_t<Work &>> onPool(Work work)
    {
        return onPool(Partner{}, QString(), std::move(work));
    }

private:
    static QThreadPool *threads();
    // What the partner's work given up inside the driver shares: while any
    // is still there, its count is above zero.
    static std::shared_ptr<odbc::DriverWatch::Held> heldBy(const Partner &partner);
    static void logStillInDriver(const QString &callText);
    static void setCurrent(PollWatch *watch);
    static void logGivenUp(const QString &label, std::chrono::milliseconds limit);
    static void logNotStarted(const QString &callText, std::chrono::milliseconds limit);
};

} // namespace dbframe
