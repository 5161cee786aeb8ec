#pragma once

#include "integration/contract/IntegrationApi.h"
#include "tests/support/Gate.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace tvtest {

// A partner integration whose answers the test writes. Each poll records
// its window and takes the next scripted answer (an empty complete result
// when none is left); polls can be held until the test releases them, so a
// test decides when a poll ends. Its connection test answers `reachable`.
//
// Its extraction hooks, which the handler runs on a pool thread, write the
// buffer files the test lists, record the thread and the network access
// manager they were given, and can be made to wait for the test.
class ScriptedIntegration : public IntegrationApi
{
    Q_OBJECT
public:
    using ScriptsAnswer = std::function<ScriptsResult()>;
    using InvoicesAnswer = std::function<InvoicesResult()>;

    struct Window {
        QDateTime from;
        QDateTime to;
        bool part = false; // one part of a window the handler reads in parts
    };

    // One buffer file an extraction hook ("patient", "script" or "pos")
    // writes: "<identifier>_initialBuffer<kind>.json" and its ".gzip" twin
    // in the application-data folder.
    struct BufferFile {
        QString hook;
        QString kind;
        QString fileType;
        QList<QJsonObject> records;
        // A folder stands where the file should be: the file cannot be
        // written, and finishing it reports the failure.
        bool unwritable = false;
    };

    struct HookCall {
        QString hook;
        QThread *thread = nullptr;
        QThread *managerThread = nullptr;
        QDateTime from;
        QDateTime to;
        bool isInitialUpload = false;
        QString token;
    };

    explicit ScriptedIntegration(QString identifier, QObject *parent = nullptr);
    // Polls still held end, later, as failed.
    ~ScriptedIntegration() override;

    QString identifier() const override { return m_identifier; }
    bool testConnection() override;
    bool tryActivate() override;
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;
    void extractPosData(QDateTime from, QDateTime to, bool isInitialUpload,
                        QNetworkAccessManager *networkAccessManager, QString token) override;

    // The switches at once, without signals to wait for.
    void switchOn(bool active = true, bool prescriptions = true, bool invoices = true);

    // Answers of the next polls, in order.
    QQueue<ScriptsAnswer> scriptAnswers;
    QQueue<InvoicesAnswer> invoiceAnswers;
    // Answers of the polls the queues leave unanswered, made from the window
    // asked for; unset, such a poll finds nothing.
    std::function<ScriptsResult(const Window &)> scriptsFor;
    std::function<InvoicesResult(const Window &)> invoicesFor;
    bool reachable = false;
    int connectionTests = 0;
    // Run inside the connection test, as a real test waiting in an event
    // loop of its own lets other work run; it may delete this integration.
    std::function<void()> whileTesting;
    // Appended to on every loadSettings, shared by the integrations of a test.
    std::shared_ptr<QStringList> loadOrder;
    // Whether loadSettings switches everything on, as stored settings would.
    bool onWhenLoaded = false;
    // Run inside loadSettings, as a partner tried in an event loop of its
    // own lets other work run.
    std::function<void()> whileLoading;

    // While true, every poll waits (at most the given time) until release().
    bool holdPolls = false;
    std::chrono::milliseconds holdLimit{std::chrono::seconds(20)};
    void release();
    int heldPolls() const { return m_held; }

    QList<Window> scriptWindows;
    QList<Window> invoiceWindows;

    // Extraction: set before the request, read after it.
    QList<BufferFile> bufferFiles;
    // While true, each hook waits for one releaseHook() (at most 20 s).
    bool holdHooks = false;
    void releaseHook();
    QList<HookCall> hookCalls() const;
    QString jsonPath(const QString &kind) const;
    QString gzipPath(const QString &kind) const;

private:
    void runHook(const QString &hook, const QDateTime &from, const QDateTime &to, bool isInitialUpload,
                 QNetworkAccessManager *manager, const QString &token);

    QString m_identifier;
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    int m_held = 0;
    mutable QMutex m_mutex;
    QList<HookCall> m_hookCalls;
    QSemaphore m_hookGate;
};

} // namespace tvtest
