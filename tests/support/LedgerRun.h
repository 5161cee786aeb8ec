#pragma once

#include "tests/support/BusTerminal.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestCertificateAuthority.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>

class IntegrationHandler;

namespace tvtest {

class LedgerIntegration;

// A run of the integration handler over real partners while they keep
// entering numbered scripts (and invoices, where a partner has an invoice
// poll): Corum LOTS on a MariaDB stand-in, Compound Direct on a fake HTTPS
// tenant and a test integration, polled on short timers, with the register
// on PostgreSQL or behind the fake cloud. Faults are injected at random
// moments drawn from a seeded generator; then the faults stop, the agent
// catches up, and the ledger is checked: every number stored at least once,
// every stored record carrying its own fields, the last-update marks never
// past a script not yet stored, and every injected failure in the log.
//
// Main thread only. The servers are started once by start() and shared by
// the runs.
class LedgerRun : public QObject
{
    Q_OBJECT

public:
    enum class Register { Sql, Rest };

    struct Options {
        Register registerKind = Register::Sql;
        quint64 seed = 1;
        // Partners enter records and faults are injected this long, or until
        // `maxEmitted` records were entered.
        std::chrono::milliseconds faultPhase{12000};
        int maxEmitted = 120;
        std::chrono::milliseconds emitEvery{100};
        // The catch-up after the faults may take this long at most.
        std::chrono::milliseconds catchUpLimit{60000};
        // Keeps every log line to check the failures in it (the tests);
        // off for long runs, whose log would grow with the run.
        bool checkLog = true;
    };

    struct Report {
        int emitted = 0;
        int stored = 0;     // distinct numbers in the register
        int deliveries = 0; // records the register received, repeats included
        QMap<QString, int> faults;
        std::chrono::milliseconds worstLateness{0}; // of a 10 ms heartbeat, the harness's own pauses left out
        std::chrono::milliseconds elapsed{0};
        QStringList problems; // empty when the ledger holds
    };

    LedgerRun();
    ~LedgerRun() override;

    bool start();
    QString errorString() const { return m_error; }

    Report run(const Options &options);

    // TV_LEDGER_SEED when set, else a fresh one.
    static quint64 seedFromEnvironment();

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

    void setUpRun();
    void tearDownRun();
    void emitOne();
    void injectFault();
    void endFaults();
    void restartRegister();
    void restartPartnerDb();
    void heartbeat();
    bool emitCorumLots(int number, const QDateTime &date, bool invoice);
    FakeHttpServer::Reply tenantPage(const FakeHttpServer::Request &request);
    FakeHttpServer::Reply cloudPosting(const FakeHttpServer::Request &request, bool invoices);
    void readSqlRegister();
    // Scripts and invoices of one partner may share a source id.
    static QString storedKey(const QString &source, bool invoice);
    QString expectedNumber(const QString &key) const;
    QString expectedLastName(const QString &source) const;
    void check(Report &report);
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
    void countFault(const QString &kind) { ++m_faults[kind]; }

    QString m_error;
    PostgresRegister m_register;
    MariaDbPartnerBed m_partnerDb;
    TestCertificateAuthority m_ca;
    FakeHttpServer m_tenant;
    FakeHttpServer m_cloud;
    HangUpServer m_hangUp;

    Options m_options;
    std::mt19937_64 m_random;
    std::unique_ptr<BusTerminal> m_terminal;
    std::unique_ptr<IntegrationHandler> m_handler;
    LedgerIntegration *m_ledger = nullptr;
    QList<TenantScript> m_tenantScripts;
    int m_nextNumber = 0;
    QList<Entered> m_entered;
    QHash<QString, Stored> m_stored;
    QList<MarkSeen> m_marks;
    QDateTime m_lastScriptMark;
    QDateTime m_lastInvoiceMark;
    QMap<QString, int> m_faults;
    QStringList m_problems;
    bool m_faultsOn = false;
    bool m_registerDown = false;
    bool m_partnerDbDown = false;
    std::shared_ptr<std::atomic_bool> m_stopPartnerDbArmed = std::make_shared<std::atomic_bool>(false);
    QQueue<QString> m_cloudFaults;
    QStringList m_kindsLeft;
    int m_hangUpsBefore = -1;
    QString m_cloudBase;
    std::atomic_int m_harnessBusy{0};
    int m_busySeen = 0;
    std::chrono::steady_clock::time_point m_lastBeat;
    std::chrono::milliseconds m_worst{0};
};

} // namespace tvtest
