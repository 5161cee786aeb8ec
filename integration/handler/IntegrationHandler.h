#pragma once

#include "integration/contract/IntegrationApi.h"
#include "integration/handler/MissingItemBook.h"
#include "integration/handler/handOver.h"
#include "network/Listener.h"
#include "network/Sender.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ConfirmedRecords;
class IntegrationInvoiceItem;
class IntegrationItem;
class MissingItemBook;
class QQmlEngine;
class QSettings;
class QTimer;

namespace tv::settings {
class SettingsWriter;
}

namespace PyxoraCloud {
class IntegrationManager;
// The process's one cloud analytics link. Every integration handler makes a
// new one (the earlier one goes); it outlives the handler.
extern std::unique_ptr<IntegrationManager> currentIntegrationManager;
// Ends the link and retires the shared state of its requests, so that none
// of their timers outlives the application object. Called on the way out,
// while the application object is still there.
void retireAnalyticsLink();
} // namespace PyxoraCloud

// The one object that owns the partner integrations and moves their data:
// it polls them on two timers (and when a terminal asks), hands their
// scripts and invoices to the register backend (db::currentDb), tells the
// terminals the outcome, answers their status question, and runs the
// analytics extraction, compression and upload the cloud asks for.
//
// Main thread only, apart from the analytics extraction jobs, the
// compression of their files and the text of a poll's outcome, each on
// threads of the handler's own, none on Qt's global pool: an extraction and
// its compression may take minutes, and nothing else waits behind them
// (the partners' polls run on threads of their own as well), nor they behind
// anything else.
// Polls are coroutines started and left to run. The timers and the terminals
// keep one poll of a kind in flight: a tick while one runs starts nothing,
// and a terminal's request waits behind it (one at most, widened by later
// requests). A poll's last-update mark ("Integration/
// prescriptionLastUpdate", "Integration/invoiceLastUpdate") moves only after
// a poll in which every integration read its window whole and the register
// answered every record of every batch, and only over a window that started
// at or before the mark; it never moves back. A record a reachable partner
// named and did not return holds the mark only for a bounded time
// (MissingItemBook), and only from the window it was missed in: the mark
// moves up to that window, and past it once the record is given up. So does
// one a read returned whose records did not reach the register, and a later
// read left out, but at its own date, and only while the polls from the
// mark read there (the book's rule).
// Meanwhile the records that partner did return go to the register, as every
// other partner's do. An answer of the register for a source id confirms
// every record of that id in its batch, and a record read twice goes once.
// What the register was last given, in a hand-off it took whole, does not go
// again while later polls read it again (the mark held, the buffer reaching
// back) unless the partner says otherwise of it (handOver, ConfirmedRecords),
// so the register and the terminals hear of a record once per change, and
// the register ends with what the partner last said. A window past a
// partner's cap is read
// again in parts, also while another partner fails, and the mark moves over
// each part read whole once nothing else holds it.
class IntegrationHandler : public QObject, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(QString cloudServer READ cloudServer NOTIFY cloudServerChanged)
    Q_PROPERTY(QString cloudLocationKey READ cloudLocationKey NOTIFY cloudLocationKeyChanged)
    Q_PROPERTY(QString cloudUsername READ cloudUsername NOTIFY cloudUsernameChanged)
    Q_PROPERTY(QString cloudPassword READ cloudPassword NOTIFY cloudPasswordChanged)
    Q_PROPERTY(int cloudUploadFrequencyDays READ cloudUploadFrequencyDays NOTIFY cloudUploadFrequencyDaysChanged)
    Q_PROPERTY(bool isCloudActive READ isCloudActive NOTIFY isCloudActiveChanged)
    Q_PROPERTY(QString cloudLoginError READ cloudLoginError NOTIFY cloudLoginErrorChanged)
    Q_PROPERTY(int prescriptionPollDelayMillisec READ prescriptionPollDelayMillisec WRITE
                   setPrescriptionPollDelayMillisec NOTIFY prescriptionPollDelayMillisecChanged)
    Q_PROPERTY(int invoicePollDelayMillisec READ invoicePollDelayMillisec WRITE setInvoicePollDelayMillisec NOTIFY
                   invoicePollDelayMillisecChanged)
    Q_PROPERTY(QDateTime epochDate READ epochDate WRITE setEpochDate NOTIFY epochDateChanged)
    Q_PROPERTY(int prescriptionBufferMillisec READ prescriptionBufferMillisec WRITE setPrescriptionBufferMillisec
                   NOTIFY prescriptionBufferMillisecChanged)
    Q_PROPERTY(int invoiceBufferMillisec READ invoiceBufferMillisec WRITE setInvoiceBufferMillisec NOTIFY
                   invoiceBufferMillisecChanged)

public:
    // The stages of one analytics file as QML shows them.
    enum FileTransferStatus {
        None,
        ExtractionProcessing,
        ExtractionError,
        ExtractionComplete,
        UploadProcessing,
        UploadError,
        UploadComplete,
    };
    Q_ENUM(FileTransferStatus)

    // An integration and the root-context property it is published under.
    using Published = std::pair<QString, IntegrationApi *>;

    // What the program never changes but a test does.
    struct Setup {
        // Makes the integrations, with the handler as their parent, in the
        // order they are filed. Empty: the thirteen partners.
        std::function<QList<Published>(IntegrationHandler *)> makeIntegrations;
        // The number of LAN terminals. Empty: the message bus's count.
        std::function<int()> connectionsCount;
        // The poll periods while no terminal is connected.
        std::chrono::milliseconds idlePrescriptionPeriod{3600000};
        std::chrono::milliseconds idleInvoicePeriod{3660000};
    };

    // When the integrations load their settings and try their partners:
    // in the constructor, or at the first call of setUpIntegrations.
    enum class IntegrationSetUp { Now, Later };

    explicit IntegrationHandler(QQmlEngine *engine, QObject *parent = nullptr,
                                IntegrationSetUp setUp = IntegrationSetUp::Now);
    IntegrationHandler(QQmlEngine *engine, QObject *parent, Setup setup);
    IntegrationHandler(QQmlEngine *engine, QObject *parent, Setup setup, IntegrationSetUp setUp);
    // An extraction job still at work starts no further hook, and what its
    // hook waits for that only this thread would bring ends at once
    // (IntegrationApi::stopExtractions). The handler waits for that hook a
    // few seconds at most: one held by a partner that stopped answering (a
    // driver call that only the server would end) is left to finish, and
    // its integration with it, which is deleted only once the hook is back
    // (on this thread, if its event loop still runs). The job touches
    // nothing of the handler's after it went. A compression under way ends
    // before the handler does.
    ~IntegrationHandler() override;

    // Loads every integration's settings in ascending identifier order
    // (which may try its partner on this thread) and hands its finished
    // extractions on; once only, later calls do nothing. A handler made with
    // IntegrationSetUp::Later does this before its first poll, status answer
    // or extraction at the latest, so none of them meets an integration that
    // has not read its settings.
    void setUpIntegrations();

    // The integrations, keyed and walked in ascending identifier order.
    const QMap<QString, QPointer<IntegrationApi>> &integrations() const { return m_integrations; }

    int prescriptionPollDelayMillisec() const { return int(m_prescriptionPollDelayMillisec); }
    int invoicePollDelayMillisec() const { return int(m_invoicePollDelayMillisec); }
    QDateTime epochDate() const { return m_epochDate; }
    int prescriptionBufferMillisec() const { return int(m_prescriptionBufferMillisec); }
    int invoiceBufferMillisec() const { return int(m_invoiceBufferMillisec); }

    // Store and write the delay, then restart the matching timer with it,
    // whatever the number of terminals; no least value applies here.
    void setPrescriptionPollDelayMillisec(int delay);
    void setInvoicePollDelayMillisec(int delay);
    // An invalid date turns the filter off.
    void setEpochDate(const QDateTime &date);
    void setPrescriptionBufferMillisec(int buffer);
    void setInvoiceBufferMillisec(int buffer);

    // The marks, read from the settings when the handler is made and held
    // here; each change is written to the settings off the main thread (a
    // settings file forced to disk at every poll held the main thread for
    // seconds on a busy disk), in order, the last one before the handler
    // goes at the latest.
    QDateTime prescriptionLastUpdate() const;
    QDateTime invoiceLastUpdate() const;
    void setPrescriptionLastUpdate(const QDateTime &dateTime);
    void setInvoiceLastUpdate(const QDateTime &dateTime);

    // One poll of every eligible integration over the window (invalid `to`
    // is not special here: callers pass now), then the hand-off of what
    // they found. Started and left to run. The book takes it for the poll
    // from the mark; a window a terminal asks for is read as another.
    QCoro::Task<> pollPrescriptions(QDateTime from, QDateTime to, bool ignoreRemoved);
    QCoro::Task<> pollInvoices(QDateTime from, QDateTime to, bool ignoreRemoved);
    // Hand the items to the backend, recordsPerBatch at a time, and tell the
    // terminals the outcome. The items are the handler's: every one is
    // deleted before the task ends. True when the backend answered every
    // record of every batch (answers that name their record paired by its
    // source id); the first batch that fails, or leaves a record without an
    // answer, ends the hand-off (the next poll sends the whole window again)
    // and nothing is announced.
    QCoro::Task<bool> updatePrescriptions(QList<IntegrationItem *> items, bool ignoreRemoved);
    QCoro::Task<bool> updateInvoices(QList<IntegrationInvoiceItem *> items, bool ignoreRemoved);

    // The terminals' poll requests and status question; the integrations
    // answer their own questions.
    void receive(network::DataType type, QString message) override;

    QString cloudServer() const;
    QString cloudLocationKey() const;
    QString cloudUsername() const;
    // The clear text, for the cloud settings dialog.
    QString cloudPassword() const;
    int cloudUploadFrequencyDays() const;
    bool isCloudActive() const { return m_isCloudActive; }
    // Why the last of those logins failed, as the link tells it; empty
    // after one that succeeded, and before the first.
    QString cloudLoginError() const { return m_cloudLoginError; }

    void setCloudLocationKey(const QString &key);
    void setCloudUsername(const QString &user);
    // Stored enciphered.
    void setCloudPassword(const QString &password);

    // Stores the cloud settings, has the link read them again and logs in
    // with them; isCloudActive follows the outcome of every login from then
    // on.
    Q_INVOKABLE void setCloudParameters(const QString &cloudServer, const QString &cloudLocationKey,
                                        const QString &cloudUsername, const QString &cloudPassword,
                                        int cloudUploadFrequencyDays);
    // The same for the account alone, without a log-in.
    Q_INVOKABLE void setCloudParameters(const QString &cloudLocationKey, const QString &cloudUsername,
                                        const QString &cloudPassword);
    // Asks the cloud now which uploads it wants.
    Q_INVOKABLE void initiateManualUpload();

    // One upload request of the cloud: the named integration extracts the
    // window into its buffer files, each of which is then compressed and
    // uploaded. "pyxora" is extracted from the register backend, on this
    // thread; every other integration on the handler's extraction threads.
    // An integration
    // whose previous extraction is still running or being uploaded is not
    // asked again: the request is refused with a log line.
    void extractAnalyticsData(const QString &integrationEndpoint, const QDateTime &from, const QDateTime &to,
                              bool isInitialUpload, const QString &token);
    // Waits at most `timeout` for the extraction jobs and compressions under
    // way (not for the uploads after them); true when none is left. The
    // extraction threads are the program's, so this counts the jobs a
    // handler that went left behind too.
    bool waitForAnalyticsThreads(std::chrono::milliseconds timeout);

Q_SIGNALS:
    void prescriptionPollDelayMillisecChanged();
    void invoicePollDelayMillisecChanged();
    void epochDateChanged();
    void prescriptionBufferMillisecChanged();
    void invoiceBufferMillisecChanged();
    void cloudServerChanged();
    void cloudLocationKeyChanged();
    void cloudUsernameChanged();
    void cloudPasswordChanged();
    void cloudUploadFrequencyDaysChanged();
    void isCloudActiveChanged();
    void cloudLoginErrorChanged();
    // ExtractionProcessing comes from the extraction job's thread, every
    // other status from the main thread.
    void fileTransferStatusUpdate(IntegrationHandler::FileTransferStatus status, QString dispenseName,
                                  QString fileType);
    // A buffer file has been compressed into fileName.
    void zipCompleted(QString fileName, QDateTime dateTime, bool isInitialUpload, QString fileType,
                      QString dispensingName, QString token);

private Q_SLOTS:
    void pollPrescriptionsSlot();
    void pollInvoicesSlot();
    void updatePollingTimersSlot();

private:
    // Signals only a change.
    void setCloudLoginError(const QString &failure);

    // A window a terminal asked for.
    struct PollRequest {
        QDateTime from;
        QDateTime to;
        bool ignoreRemoved = false;
    };
    // The polls of one kind: how many run, and the terminal's request that
    // waits for them to end.
    struct PollLane {
        int running = 0;
        std::optional<PollRequest> waiting;
        bool busy() const { return running > 0 || waiting.has_value(); }
    };

    // The one poll loop behind pollPrescriptions and pollInvoices (`read`
    // Poll) and a terminal's request (Other): only the handler's own poll
    // from the mark may tell the book that the polls no longer name a record
    // the reach has passed; a terminal's window from the morning to past the
    // mark says nothing of what they read after its end.
    template <typename Item>
    QCoro::Task<> pollRecords(QDateTime from, QDateTime to, bool ignoreRemoved, MissingItemBook::Read read);
    // A terminal's request, run now.
    void pollForTerminal(bool scripts, const PollRequest &request);
    // Reads the window again from the integrations that found it past a cap,
    // once the register took the rest of the poll's records: in halves of
    // its time (halved again while a part is still too large, a bounded
    // number of times a poll), each part handed over in order and the mark
    // moved over it. A part that fails holds the mark before it, and the
    // parts after it are read all the same; the next poll reads on from the
    // mark. A part still too large past the poll's halvings, or a hand-off
    // the register fails, ends the poll. Where a poll split the window, the
    // polls after it split theirs at once, for as long as the mark is
    // before it.
    using Integrations = QList<std::pair<QString, QPointer<IntegrationApi>>>;
    // The mark moves over the parts no further than holdAt (invalid: as far
    // as they reach): a record another partner's read of the poll still
    // waits for, or a partner of the poll that failed, holds it there; so do
    // a part that fails and, for as long as the book waits for them, the
    // records a part that was handed over waited for. The parts past it are
    // read and handed over all the same.
    template <typename Item>
    QCoro::Task<> readInParts(Integrations integrations, QDateTime from, QDateTime to, bool ignoreRemoved,
                              QDateTime started, QDateTime holdAt);
    // The records the integrations `readers` returned over a window go to
    // the register (what it has of them, unchanged, stays back); true when
    // it took them all, and the book learns that those reads reached it, or,
    // when it did not, which of their records it holds all the same.
    template <typename Item>
    QCoro::Task<bool> deliver(QList<Item *> items, bool ignoreRemoved, MissingItemBook::Window window,
                              QStringList readers);
    // Tells the terminals a window's outcome; false when the handler went
    // away meanwhile.
    QCoro::Task<bool> sendOutcome(network::DataType type, QJsonArray news, QJsonArray modified, QJsonArray deleted);
    // The hand-off of scripts or invoices (updatePrescriptions,
    // updateInvoices). Records a poll read over a window (`read`) stay back
    // where the register holds them as they are; `held`, when given, is
    // told what the register holds as read once the hand-off is over (what
    // stayed back, what went in batches it took); records given to
    // updatePrescriptions or updateInvoices all go.
    template <typename Item>
    QCoro::Task<bool> updateRecords(QList<Item *> items, bool ignoreRemoved,
                                    std::optional<MissingItemBook::Window> read, QSet<QString> *held = nullptr);
    // What the register was given of the kind.
    ConfirmedRecords &confirmed(bool scripts);
    // A poll of the kind has ended: the request waiting for it starts next.
    void pollEnded(bool scripts);
    void startWaitingPoll(bool scripts);
    PollLane &lane(bool scripts) { return scripts ? m_scriptPolls : m_invoicePolls; }
    // What an integration's analytics request still holds: its extraction
    // job, and the files between extraction and the end of their upload
    // (an upload reads its file from disk as it goes out).
    struct ExtractionState {
        bool extracting = false;
        int filesInFlight = 0;
        bool busy() const { return extracting || filesInFlight > 0; }
    };

    void loadPollingSettings();
    void onUploadRequested(const QDateTime &from, const QDateTime &to, const QString &integrationEndpoint,
                           bool isInitialUpload, const QString &token);
    void addIntegration(QQmlEngine *engine, const QString &contextName, IntegrationApi *integration);
    QList<Published> makePartners();
    int connectionsCount() const;
    std::chrono::milliseconds prescriptionPeriod() const;
    std::chrono::milliseconds invoicePeriod() const;
    // Moves the mark of scripts or invoices to the end of a successful
    // poll's window when that window reached back to the mark; never moves
    // it back.
    void advanceLastUpdate(bool scripts, const QDateTime &windowStart, const QDateTime &windowEnd,
                           const QDateTime &pollStart);
    // Where the polls of the kind from the mark begin: the mark less the
    // buffer.
    QDateTime pollsFrom(bool scripts) const;
    // Tells the book where that is, as the mark or the buffer changes.
    void markReach(bool scripts);

    QCoro::Task<> runExtraction(QPointer<IntegrationApi> integration, QString identifier, QDateTime from,
                                QDateTime to, bool isInitialUpload, QString token);
    void zipFile(QString fileName, QString fileNameZip, QDateTime dateTime, bool isInitialUpload, QString fileType,
                 QString dispensingName, QString token);
    void onZipCompleted(const QString &fileName, const QDateTime &dateTime, bool isInitialUpload,
                        const QString &fileType, const QString &dispensingName, const QString &token);
    void uploadAnalyticsData(QString fileName, QDateTime dateTime, bool isInitialUpload, QString fileType,
                             QString dispensingName, QString token);
    void fileDone(const QString &dispensingName);

    Setup m_setup;
    qint64 m_prescriptionPollDelayMillisec = 120000;
    qint64 m_invoicePollDelayMillisec = 900000;
    QDateTime m_epochDate;
    qint64 m_prescriptionBufferMillisec = 0;
    qint64 m_invoiceBufferMillisec = 0;
    bool m_hasConnections = false;
    bool m_integrationsSetUp = false;
    bool m_integrationsReady = false;
    QTimer *m_prescriptionTimer = nullptr;
    QTimer *m_invoiceTimer = nullptr;
    QMap<QString, QPointer<IntegrationApi>> m_integrations;
    // The records partners named and did not return, waited for a bounded
    // time ("Integration/missingItemBoundMillisec").
    MissingItemBook *m_missingItems = nullptr;
    // What the register was given, and confirmed, of the scripts and
    // invoices the polls may still read.
    std::unique_ptr<ConfirmedRecords> m_confirmedScripts;
    std::unique_ptr<ConfirmedRecords> m_confirmedInvoices;
    // Where polls split a window past a partner's cap, of each kind, in
    // order, from the mark on: the next polls split theirs there at once.
    QList<QDateTime> m_scriptSplits;
    QList<QDateTime> m_invoiceSplits;
    PollLane m_scriptPolls;
    PollLane m_invoicePolls;
    bool m_isCloudActive = false;
    QString m_cloudLoginError;
    // The login outcomes are tied to isCloudActive by the first save of the
    // cloud settings, once.
    bool m_cloudOutcomeConnected = false;
    QSettings *m_settings = nullptr;
    QDateTime m_prescriptionMark;
    QDateTime m_invoiceMark;
    std::unique_ptr<tv::settings::SettingsWriter> m_markWriter;
    // Writes the outcome the terminals hear of, for the polls alone; goes
    // after waiting for the one it writes.
    QThreadPool m_outcomeThread;
    // The files' compression, one at a time: gzip at level 9 keeps a
    // processor busy, and one of the two stays for the main thread and the
    // polls. Files queue in the order they were finished.
    QThreadPool m_compressionThread;
    QMutex m_mutex;
    QHash<QString, ExtractionState> m_extractions;
    // What the handler and its extraction jobs share; it outlives both.
    struct ExtractionRuns;
    std::shared_ptr<ExtractionRuns> m_extractionRuns;
};

// The one handler; the client controller makes and deletes it.
extern std::unique_ptr<IntegrationHandler> currentIntegrationHandler;
