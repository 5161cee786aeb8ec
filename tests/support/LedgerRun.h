#pragma once

#include "tests/support/BusTerminal.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LedgerDeliveries.h"
#include "tests/support/LedgerJudge.h"
#include "tests/support/LedgerTerminalPolls.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/ServiceThread.h"
#include "tests/support/TestCertificateAuthority.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>

class CompoundDirect;
class IntegrationHandler;
class MinfosApi;
class ZApi;

namespace tvtest {

class FakePyxoraCloud;
class FakeSoapServer;
class FakeZOffice;
class LedgerIntegration;
class PostgresODBCAdapter;
class ReadOnlyFolder;
class StallWatch;
struct FakeMinfosPharmacy;

// A run of the integration handler over real partners while they keep
// entering numbered scripts (and invoices, where a partner has an invoice
// poll): Corum LOTS on a MariaDB stand-in, Compound Direct on a fake HTTPS
// tenant, Z Software's invoices on its fake server, Minfos's scripts on a
// fake SOAP pharmacy and a test integration, polled on short timers, with the
// register on PostgreSQL or behind the fake cloud, while the analytics
// service asks for Corum LOTS extractions. Faults are injected at random
// moments drawn from a seeded generator: servers stopped and started again,
// or stood still (SIGSTOP) in the middle of a poll and let go on later, the
// cloud and Compound Direct failing in each way they can (an answer short of
// its records, a page that is no page, a token chain without end, a burst of
// records one and a half times over the page cap among them), an order Z
// leaves out of its reply, a record Z or Minfos names and never returns, the
// terminals' websocket dropped, the buffer folder made read-only in the
// middle of an extraction, a script voided at its partner once the register
// has it and un-voided once the register was given the void, a script its
// partner returns as two copies that differ until it returns one, the
// register storing part of a batch and failing it all the same (the batch
// that first gives it a change among them), a terminal asking over the bus,
// as a terminal does, for a window from behind the mark (ending behind it,
// at now, or at the end of the day) whose poll's hand-off the register then
// fails, a script the test integration returned in a read from the mark or
// in a terminal's window, whose hand-off the register failed, left out of
// its next reads without a word and shown again a few reads later. Then the
// faults stop, the agent catches up, and the ledger is checked: every
// number stored at least once (but a record never returned, never stored,
// the marks past it at the end, and the only records given up), every
// stored record holding every field as its partner last returned it and
// every field and flag of each of its hand-offs as the run's polls
// asked (LedgerJudge, LedgerContent, LedgerDeliveries), the records taking
// 1.05 deliveries at most on average, every record a posting carries one,
// and none more than 5 (the sends their partners' changes called for, and
// those the terminals asked for, left out), the last-update marks never past
// a script not yet stored, every injected failure in the log, every
// extraction it hit reported as failed, every upload whole, and (everyFault)
// every kind of fault met.
//
// The fake cloud, the tenant, the analytics service, Z and Minfos run on
// threads of their own, so that what they cost is not the agent's and a
// service stood still does not stand the agent still; the database servers
// are processes of their own. Everything else is on the main thread. The
// servers are started once by start() and shared by the runs.
class LedgerRun : public QObject
{
    Q_OBJECT

public:
    enum class Register { Sql, Rest };

    struct Options {
        Register registerKind = Register::Sql;
        quint64 seed = 1;
        // Partners enter records and faults are injected this long, or until
        // `maxEmitted` records were entered; and, with `everyFault`, then on
        // until every kind of fault was met at least once (until
        // `faultRounds` rounds of every kind were begun at most, however
        // long they take: at most one fault per script poll, the kinds not
        // met yet first in each round),
        // records going on past `maxEmitted` while a kind is still to be met;
        // a run that met one not at all does not hold.
        std::chrono::milliseconds faultPhase{12000};
        int maxEmitted = 120;
        bool everyFault = false;
        int faultRounds = 10;
        std::chrono::milliseconds emitEvery{100};
        // How long a server stood still stays so: between half this and this.
        std::chrono::milliseconds standStill{4000};
        // How often the analytics service asks for Corum LOTS's files.
        std::chrono::milliseconds extractEvery{3000};
        // The catch-up after the faults may take this long at most, and the
        // wait for a record never returned on top (it holds the marks that
        // long by design): it takes some 30 s on a loaded machine, and a
        // lane that stopped never ends it.
        std::chrono::milliseconds catchUpLimit{120000};
        // Keeps every log line to check the failures in it (the tests);
        // off for long runs, whose log would grow with the run.
        bool checkLog = true;
        // Records the partners entered during an outage of the last hour,
        // before the agent starts: its marks stand before them, and its
        // first polls find them all. Split among the partners that keep
        // such records (invoices: Corum LOTS and the test integration).
        int backlogScripts = 0;
        int backlogInvoices = 0;
        // How long the agent waits for a record a partner named and never
        // returns before it gives it up: a few polls of the fault phase. A
        // longer one tells a record held back by the wait from one held
        // back by a fault.
        std::chrono::milliseconds missingItemBound{2000};
        // Only these kinds of fault (as faultKinds names them); empty: all.
        QStringList onlyFaults;
        // Notes where the main thread was during its longest stall (its
        // stacks, taken by a signal while a beat is overdue).
        bool watchStalls = false;
    };

    struct Report {
        int emitted = 0;
        int stored = 0;     // distinct numbers in the register
        int deliveries = 0; // records the register received, repeats included
        // Of those, the ones that brought the register other content of a
        // record than it last received, as many of them as its partner's
        // changes called for at most: the sends a change at a partner (or
        // copies that differ under one id) calls for, which the others are
        // counted without.
        int changeDeliveries = 0;
        // And the ones that sent again, unchanged, what the register had
        // stored in a hand-off that it then failed (the part of a batch it
        // stored before a failing record, a posting whose answer was lost,
        // came after the agent gave up on it or was short of its records):
        // a re-send the agent cannot tell from any other.
        int lostResends = 0;
        // And the ones that sent again what the terminals' polls asked for
        // over a record, as often as they read it at most.
        int askedDeliveries = 0;
        // Deliveries a record, not counting those three: of one record at
        // most, and on average (LedgerJudge::perRecordGoal).
        int mostDeliveries = 0;
        double perRecord = 0.0;
        // Whether both met their goals (LedgerJudge::perRecordMet).
        bool perRecordMet = false;
        // Records whose content in the register is not what their partner
        // last returned (each named in the problems).
        int differing = 0;
        QMap<QString, int> faults;
        // With everyFault: the kinds of fault the run was to meet, and those
        // of them it met not at all (each named in the problems).
        QStringList faultKinds;
        QStringList faultKindsNotMet;
        std::chrono::milliseconds worstLateness{0}; // of a 10 ms heartbeat, the harness's own pauses left out
        // With watchStalls: when the longest stall began, and what the main
        // thread was doing in it (StallWatch::Stall::where).
        QDateTime worstStallAt;
        QStringList worstStallWhere;
        std::chrono::milliseconds elapsed{0};
        std::chrono::milliseconds catchUp{0}; // from the end of the faults until the ledger was whole
        // From a record's entry at its partner to its first storage, at most:
        // of all records the run entered (the backlog left out), and of each
        // partner's ("MinfosID", "corumLots invoice" ...).
        std::chrono::milliseconds longestToStore{0};
        QString longestRecord;
        QMap<QString, qint64> longestToStoreMs;
        bool caughtUp = false;
        qint64 peakMemoryKb = 0; // of the whole process, harness and fakes included
        QStringList problems; // empty when the ledger holds
    };

    LedgerRun();
    ~LedgerRun() override;

    bool start();
    QString errorString() const { return m_error; }

    Report run(const Options &options);

    // The longest a run with these options takes by its own bounds: the
    // fault phase's, the catch-up's and every wait's, with room for the
    // harness's own steps. A watchdog around a run allows more, so that what
    // the run found, not the watchdog, ends it.
    static std::chrono::milliseconds longestRun(const Options &options);

    // TV_LEDGER_SEED when set, else a fresh one.
    static quint64 seedFromEnvironment();
    // The fault kinds a run on the register injects.
    static QStringList faultKinds(Register registerKind);

private:
    // What the partners entered: number, kind, the moment written into it.
    struct Entered {
        QString source;
        QDateTime date;
        bool invoice = false;
    };
    // What the register holds of one record, and when it first got it.
    struct Stored {
        QString scriptOrInvoiceNumber;
        QString patientLastName;
        qint64 firstAtMs = 0;
        int count = 0;
        // The cloud's deliveries of the record, judged at the end. The SQL
        // register's are read from it then.
        LedgerDeliveries deliveries;
    };
    // A script whose content varies at its partner after it was entered:
    // changed (voided, and its product renamed) once the register has it,
    // or read as two copies that differ (the second changed). A change is
    // undone (a copy dropped) at the partner's first read over it after the
    // register was given it, which is when the agent may hold it as
    // confirmed while the register keeps what it was last given; the kind
    // counts once the register was given the change and then the undoing,
    // each of which only a read can have returned.
    struct Varied {
        enum class Stage { Varied, Given, Undone, Done };
        QString kind;
        int number = 0;
        QDateTime date;
        bool changed = false; // as the partner holds it now
        bool copies = false;  // read as two copies, the second changed
        Stage stage = Stage::Varied;
        // Whether the partner's last read over it returned it changed (of
        // copies, the last, which the register keeps, is), and how many reads
        // returned it otherwise than the one before (as entered, at first):
        // the sends the partner's changes call for.
        bool returnedChanged = false;
        int partnerChanges = 0;
        // The hand-off that first gave the register the change stored it and
        // failed: the agent may still hold the script as it was confirmed
        // before, which the read that undoes the change returns.
        bool storedThenFailed = false;
    };
    struct MarkSeen {
        qint64 atMs = 0;
        qint64 markMs = 0;
        bool invoices = false;
    };
    struct TenantScript {
        int number = 0;
        QDateTime entered;
    };

    // How long the fault phase may last at most.
    static std::chrono::milliseconds faultPhaseBound(const Options &options);
    void setUpRun();
    void tearDownRun();
    void emitOne();
    void injectFault();
    void endFaults();
    void restartRegister();
    void restartPartnerDb();
    void resumeRegister();
    void resumePartnerDb();
    // The register or the partner database stood still by a poll's own
    // statement, on the worker's thread: the fault is made on the main
    // thread before the statement goes on.
    void standStillFromWorker(bool registerServer);
    // Compound Direct's requests go to `origin`, trusting the test CA.
    void pointTenantAt(const QUrl &origin);
    void heartbeat();
    void askForExtraction();
    // On the partner's entry thread: the record goes into Corum LOTS's
    // database, or to Compound Direct when that cannot take it.
    void enterCorumLots(int number, bool invoice);
    void enterAtTenant(int number, const QDateTime &date);
    // A window one and a half times over Compound Direct's page cap.
    void enterBurstAtTenant();
    // One invoice of one line at Z Software's server; or, not returned, an
    // order line whose order the server never returns.
    void enterAtZ(int number, const QDateTime &date, bool orderReturned = true);
    // One script at Minfos, entered on its thread, as Corum LOTS's are on
    // theirs.
    void enterAtMinfos(int number);
    // A script Minfos's search lists and GetScripts never returns.
    void enterNeverReturnedAtMinfos(int number);
    void addToMinfos(int number, bool returned);
    // Records entered by the partners as a pharmacy would, bursts and
    // records never returned left out.
    int emittedCount() const { return m_nextNumber - m_firstNumber - m_burstRecords - m_unreturnedRecords; }
    // The backlog of Options, entered before the agent starts.
    void enterBacklog();
    // Run on the fakes' threads.
    FakeHttpServer::Reply tenantPage(const FakeHttpServer::Request &request);
    FakeHttpServer::Reply cloudPosting(const FakeHttpServer::Request &request, bool invoices);
    void checkUpload(const FakeHttpServer::Request &request);
    // Reads what the SQL register received into m_stored: at most twice a
    // second and without waiting for it, unless `now`.
    void readSqlRegister(bool now = false);
    // The read itself, on the reader thread.
    void readSqlRegisterHere();
    // Scripts and invoices of one partner may share a source id.
    static QString storedKey(const QString &source, bool invoice);
    QString expectedNumber(const QString &key) const;
    QString expectedLastName(const QString &source) const;
    // The fields of a record that tell records apart, and those the run's
    // changes touch; the content check compares every other field whole.
    static QString contentOf(const QString &number, const QString &lastName, const QString &product, bool deleted);
    // A record's content at its partner, changed or not.
    QString partnerContent(const QString &key, bool changed) const;
    // The register was given a script (its routine called, or a posting
    // stored): a change it carries has reached the register; true when this
    // is the first that gave it the change. With m_lock.
    bool givenLocked(const QString &key, const QString &content);
    // The hand-off that first gave the register these changes (givenLocked)
    // stored them and then failed. With m_lock.
    void storedThenFailedLocked(const QStringList &changesGiven);
    // Before a partner's script read over the window: what the run changes
    // there, the read returns; and what it returns of a varied script is
    // noted. `setChanged` and `dropCopies` change the partner, false when
    // they could not.
    // A read of a terminal's window makes no change: no read from the mark
    // need return the script again.
    void beforeScriptsRead(const QString &sourcePrefix, const QDateTime &from, const QDateTime &to,
                           const std::function<bool(int number, bool changed)> &setChanged,
                           const std::function<void(int number)> &dropCopies = {});
    // A terminal asks for an older window of scripts over the bus (the kind
    // of fault says which), whose poll's hand-off the register then fails;
    // false when it cannot ask now.
    bool askTerminal(const QString &kind);
    // The test partner's script read over the window, before any other of a
    // poll's hand-offs (every script poll reads it): the kind of the
    // terminal's window when it is the read of the window a terminal asked
    // for, whose hand-off is then to fail; else empty.
    QString terminalPollRead(const QDateTime &from, const QDateTime &to);
    // The test partner's script read (of a terminal's window of that kind,
    // else empty): a record the read returns whose hand-off the register
    // then fails, which the partner's next reads leave out, unnamed, until
    // it shows it again.
    void hideRead(const QDateTime &from, const QDateTime &to, const QString &terminalKind);
    // A Corum LOTS script changed or changed back, on the calling thread.
    bool setCorumLotsChanged(int number, bool changed);
    // The entry thread's own connection to Corum LOTS, opened if it is not.
    QSqlDatabase corumLotsEntryConnection();
    // A connection of the calling thread's to Corum LOTS, opened if it is not.
    QSqlDatabase corumLotsConnection(const QString &name);
    // What the SQL register is being given, value by value, on the backend's
    // worker: the scripts it is given, and the record a batch fails at.
    void registerBinding(const QString &statement, const QString &placeholder, const QVariant &value);
    // Removes the register's failure of a record once that has failed.
    void clearRegisterFailure();
    // Runs on the main thread, as harness work, and waits for it (a worker
    // thread's hook); false when the main thread did not take it within 15 s,
    // and then it never runs.
    bool onMainThread(const std::function<void()> &work);
    // With the log lines of the records the agent gave up on.
    void check(Report &report, const QStringList &gaveUpLines);
    // The judge's record of an entered record the register holds, but for
    // what the register was given of it.
    LedgerJudge::Record judged(const QString &key, const Entered &entered) const;
    // Gives the judge every entered record the SQL register holds, as its
    // calls gave it, a part of the register at a time (with m_lock).
    void judgeSqlRegister(LedgerJudge &judge, const QHash<QString, qsizetype> &enteredAt);
    // The kinds of fault this run injects.
    QStringList injectedKinds() const;
    bool everyKindMet() const;
    // A fault is armed that only a posting or a hand-off to the register meets.
    bool handOverAwaited() const;
    // Brackets what the harness does that holds the main thread (a client
    // process, a server stopped or started), so the heartbeat does not count
    // it against the agent.
    template <typename F>
    auto harness(F &&work)
    {
        ++m_harnessBusy;
        struct Done {
            std::atomic_int &busy;
            ~Done() { ++busy; }
        } done{m_harnessBusy};
        return work();
    }
    int random(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    std::chrono::milliseconds standStillTime()
    {
        return std::chrono::milliseconds(random(int(m_options.standStill.count() / 2), int(m_options.standStill.count())));
    }
    // Past the agent's time-out for the fake cloud and tenant.
    std::chrono::milliseconds serviceStandStillTime();
    void countFault(const QString &kind);
    int faultCount(const QString &kind) const;

    QString m_error;
    PostgresRegister m_register;
    MariaDbPartnerBed m_partnerDb;
    TestCertificateAuthority m_ca;
    // The fakes and the threads they live on; made and deleted there.
    ServiceThread m_cloudThread;
    ServiceThread m_tenantThread;
    ServiceThread m_analyticsThread;
    // Where Corum LOTS's records are entered, over a connection of its own.
    ServiceThread m_entryThread;
    // Where the SQL register is read during the catch-up.
    ServiceThread m_readerThread;
    ServiceThread m_zThread;
    ServiceThread m_minfosThread;
    std::shared_ptr<std::atomic_bool> m_registerReading = std::make_shared<std::atomic_bool>(false);
    std::unique_ptr<FakeHttpServer> m_tenant;
    std::unique_ptr<FakeHttpServer> m_cloud;
    std::unique_ptr<FakePyxoraCloud> m_analytics;
    std::unique_ptr<FakeZOffice> m_z;
    QString m_zAddress;
    // What the Z server holds; changed on its thread only.
    QJsonArray m_zLines;
    QJsonArray m_zOrders;
    QJsonArray m_zEthicals;
    std::unique_ptr<FakeSoapServer> m_minfos;
    // What the Minfos pharmacy holds; changed, and served again, on its
    // thread only.
    std::unique_ptr<FakeMinfosPharmacy> m_minfosPharmacy;
    QString m_minfosAddress;
    QString m_analyticsAddress;
    QUrl m_tenantUrl;
    QString m_cloudBase;
    HangUpServer m_hangUp;
    HangUpServer m_tenantHangUp;

    Options m_options;
    std::mt19937_64 m_random;
    std::unique_ptr<BusTerminal> m_terminal;
    std::unique_ptr<IntegrationHandler> m_handler;
    std::shared_ptr<PostgresODBCAdapter> m_registerAdapter;
    LedgerIntegration *m_ledger = nullptr;
    CompoundDirect *m_compoundDirect = nullptr;
    ZApi *m_zApi = nullptr;
    MinfosApi *m_minfosApi = nullptr;
    int m_nextNumber = 0;
    int m_firstNumber = 0; // the last number before this run's fault phase
    int m_burstRecords = 0;
    int m_unreturnedRecords = 0;
    QElapsedTimer m_lastBurst;
    QList<MarkSeen> m_marks;
    QDateTime m_lastScriptMark;
    QDateTime m_lastInvoiceMark;
    QStringList m_problems;
    std::atomic_bool m_faultsOn = false;
    bool m_registerDown = false;
    bool m_partnerDbDown = false;
    // Armed by the fault generator, taken by the statement that meets it.
    enum class DbFault { None, Stop, StandStill };
    std::shared_ptr<std::atomic<DbFault>> m_partnerDbFault = std::make_shared<std::atomic<DbFault>>(DbFault::None);
    std::shared_ptr<std::atomic_bool> m_registerStandStillArmed = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_bool> m_readOnlyArmed = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<std::atomic_bool> m_zFaultArmed = std::make_shared<std::atomic_bool>(false);
    // The buffer folder while a fault holds it read-only: until an
    // extraction under it has failed.
    std::unique_ptr<ReadOnlyFolder> m_readOnly;
    int m_hangUpsBefore = -1;
    int m_tenantHangUpsBefore = -1;
    QStringList m_kindsLeft;
    // Kinds of this round that waited for its end already.
    QSet<QString> m_kindsDeferred;
    // Rounds of every kind of fault begun, and the test partner's script
    // reads (one per script poll), by which the faults are paced.
    int m_faultRounds = 0;
    int m_ledgerReads = 0;
    int m_extractionErrors = 0;
    int m_uploadsComplete = 0;
    int m_readOnlyFaultsSeen = 0;

    // Shared with the fakes' threads and the entry thread.
    mutable QMutex m_lock;
    QList<Entered> m_entered;
    // The window a terminal asked for, by where its reads begin (its start,
    // less the buffer: no poll from the mark reads from there), until a read
    // of it is seen, or the test partner's reads since say it was lost (the
    // websocket dropped under it).
    struct TerminalAsk {
        QString kind;
        QDateTime readsFrom;
        int readsSince = 0;
    };
    std::optional<TerminalAsk> m_terminalAsk;
    QDateTime m_terminalReadsFrom;
    // The polls the terminals asked for, when each ran and what it
    // delivered: a poll is a terminal's when the test partner's read that
    // begins it is.
    LedgerTerminalPolls m_terminalPolls;
    // The kind of the terminal's window read last, whose poll's hand-off the
    // register fails: the SQL register at the record of its first batch
    // `m_terminalFailAt` (0 or 1, so that it stores one first), the cloud
    // the first posting, storing it (1) or not (0). Empty once met, or once
    // the next poll's read finds it unmet (the poll gave the register
    // nothing to fail).
    QString m_terminalFailure;
    int m_terminalFailAt = 0;
    // Postings of such a poll the cloud stored and never answered.
    int m_terminalAnswersLost = 0;
    // A script of the test partner's that a read returned and the register
    // failed in that read's hand-off (at its own record, of the SQL
    // register; the cloud fails the posting that carries it), then left out
    // of that many of the partner's reads after it, unnamed. Armed for the
    // next read from the mark, or by a terminal's window of that kind.
    struct Hidden {
        QString kind;
        int number = 0;
        QString source;
        bool failed = false;
        int readsLeftOut = 0;
    };
    std::optional<Hidden> m_hidden;
    QString m_hideArmed;
    // Named by their partner, never returned: no poll can deliver them.
    QList<Entered> m_neverReturned;
    // Written to Corum LOTS by a commit that failed as the server went:
    // perhaps in its database after all.
    QSet<QString> m_perhapsEntered;
    QHash<QString, Stored> m_stored;
    QMap<QString, int> m_faults;
    QList<TenantScript> m_tenantScripts;
    QQueue<QString> m_cloudFaults;
    QString m_tenantFault;
    // A window served as going on for ever, since the page that met the
    // fault; the agent's last page before its cap is the tenant's
    // continuations that many pages on.
    bool m_tenantEndless = false;
    std::atomic_int m_tenantContinuations{0}; // set where the lock may be held already
    int m_tenantNoScriptsServed = 0;
    int m_uploads = 0;
    QStringList m_badUploads;
    QStringList m_fieldProblems; // found by the register's reader
    QSet<QByteArray> m_badAuthorizations; // each named once among them
    // By stored key; the scripts' content the register was last given.
    QHash<QString, Varied> m_varied;
    QHash<QString, QString> m_given;
    // Change kinds armed: a script changes at its partner's next read.
    QSet<QString> m_changesArmed;
    QHash<QString, int> m_changesMade;
    // The register stores part of the next batch (of a posting: all of it)
    // and fails it; when `m_partlyStoredFor` is set, the batch that gives it
    // a change of that script, right after it.
    bool m_partlyStoredArmed = false;
    QString m_partlyStoredFor;
    // The source id the SQL register fails, until that failure is removed.
    QString m_registerFailure;
    // By stored key: records the register stored in a hand-off it failed,
    // until they are sent again; and how often they were sent again unchanged.
    QSet<QString> m_storedUnconfirmed;
    QHash<QString, int> m_lostResends;

    std::atomic_int m_harnessBusy{0};
    int m_busySeen = 0;
    std::unique_ptr<StallWatch> m_stallWatch;
    std::chrono::steady_clock::time_point m_lastBeat;
    std::chrono::milliseconds m_worst{0};
    QElapsedTimer m_lastRegisterRead;
};

} // namespace tvtest
