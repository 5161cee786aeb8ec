#pragma once

#include "integration/contract/tip/DeactivateResult.h"
#include "integration/contract/tip/GetInvoicesArguments.h"
#include "integration/contract/tip/GetScriptsArguments.h"
#include "integration/contract/tip/InvoicesCompleteResult.h"
#include "integration/contract/tip/ScriptsCompleteResult.h"
#include "integration/contract/tip/SplitWindowResult.h"

#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <variant>

class QFile;
class QNetworkAccessManager;

// One partner system as the integration handler sees it: four switches, the
// two polls, the connection test and the three bulk-extraction hooks. The
// handler calls everything on the main thread except the extraction hooks,
// which run one after the other on a pool thread.
//
// Bulk extractions stream into JSON buffer files through the four buffer-file
// functions below. A file is one JSON array: resetBufferFile opens it with
// "[", every appended object or array leaves a "," behind it, and
// finaliseBufferFile turns the last "," into "]". Each function may be called
// from any thread, for one file by one extraction at a time.
class IntegrationApi : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString missingRecords READ missingRecords NOTIFY missingRecordsChanged)

public:
    // Alternative 0: the poll failed; 1: it reached the partner (the items are
    // the receiver's); 2: the partner is gone and the integration must be
    // switched inactive; 3: the window holds more than one read may carry and
    // is to be read again in parts.
    using ScriptsResult =
        std::variant<std::monostate, tip::ScriptsCompleteResult, tip::DeactivateResult, tip::SplitWindowResult>;
    using InvoicesResult =
        std::variant<std::monostate, tip::InvoicesCompleteResult, tip::DeactivateResult, tip::SplitWindowResult>;

    explicit IntegrationApi(QObject *parent = nullptr);
    ~IntegrationApi() override;

    // Reads the integration's keys in the settings group "Integration", sets
    // the switches through the setters and, when enabled, tries to activate.
    virtual void loadSettings();
    // The base polls reach no partner and find nothing: an empty complete
    // result, which counts as success.
    virtual QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments);
    virtual QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments);
    virtual bool testConnection() = 0;
    // Tries to become active (usually by testing the connection) and returns
    // the new active flag.
    virtual bool tryActivate() = 0;
    // Each setter stores its switch and signals, also when the value is
    // unchanged; subclasses add their settings key and logging.
    virtual void setActive(bool active);
    virtual void setEnabled(bool enabled);
    virtual void setPrescriptionsEnabled(bool enabled);
    virtual void setInvoicesEnabled(bool enabled);
    // The integration's fixed word: the handler's key, the data-source name of
    // upload requests and the first part of its buffer-file names.
    virtual QString identifier() const = 0;
    // Run on a pool thread; the access manager belongs to that thread. Each
    // hook finishes its files with finaliseBufferFile.
    virtual void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                                    QNetworkAccessManager *networkAccessManager, QString token);
    virtual void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                                   QNetworkAccessManager *networkAccessManager, QString token);
    virtual void extractPosData(QDateTime from, QDateTime to, bool isInitialUpload,
                                QNetworkAccessManager *networkAccessManager, QString token);
    // The handler is going and waits for a hook at work only briefly: what
    // the hook waits for that only the main thread would bring (which the
    // handler now holds) ends at once as failed, and a later wait of its
    // own does not begin, so the hook ends with its file unfinished. For
    // good. Main thread; the base has no such wait.
    virtual void stopExtractions();

    bool isActive() const { return m_active; }
    bool isEnabled() const { return m_enabled; }
    bool isPrescriptionsEnabled() const { return m_prescriptionsEnabled; }
    bool isInvoicesEnabled() const { return m_invoicesEnabled; }
    // The records of the partner's window that it named and did not return,
    // which the polls wait for or gave up, as the handler tells it; empty
    // once a poll read the partner whole again.
    QString missingRecords() const { return m_missingRecords; }
    // Signals only a change.
    void setMissingRecords(const QString &missingRecords);

    // Empties the file (even one an unfinished extraction left open) and
    // writes the opening "[".
    bool resetBufferFile(QFile *file);
    // Appends one object, indented, followed by ",".
    bool appendObjectToBufferFile(const QJsonObject &object, QFile *file);
    // Appends the elements of a whole array followed by ","; the array's own
    // closing "]" stays behind the write position. A caller that appends
    // nothing more moves one byte back and writes two blanks before it
    // finishes the file; the next append simply overwrites those two bytes.
    // An empty array adds no element.
    bool appendArrayToBufferFile(const QJsonArray &array, QFile *file);
    // Appends bytes exactly as given: JSON a partner sent, copied without
    // parsing it. The caller makes them array elements followed by ",", or,
    // right after the reset, the rest of a whole array whose "[" the reset
    // wrote.
    bool appendBytesToBufferFile(QByteArrayView bytes, QFile *file);
    // Closes the array and the file and emits writeToFileComplete with the
    // file's names and this integration's identifier as dispensingName.
    //
    // Every function returns false once the file could not be opened or
    // written since its reset. Such a file is incomplete: finaliseBufferFile
    // then emits writeToFileFailed instead, so that the file is never
    // compressed and uploaded as if it were whole.
    bool finaliseBufferFile(const QString &fileType, const QDateTime &dateTime, bool isInitialUpload,
                            QFile *jsonFile, QFile *gzipFile, const QString &token);

Q_SIGNALS:
    void activeChanged();
    void enabledChanged();
    void prescriptionsEnabledChanged();
    void invoicesEnabledChanged();
    void missingRecordsChanged();
    // Emitted on the thread that finished the file.
    void writeToFileComplete(QString fileName, QString fileNameZip, QDateTime dateTime, bool isInitialUpload,
                             QString fileType, QString dispensingName, QString token);
    // The same, always on this object's own thread; the handler listens here.
    void dataExtractionComplete(QString fileName, QString fileNameZip, QDateTime dateTime, bool isInitialUpload,
                                QString fileType, QString dispensingName, QString token);
    // A buffer file that could not be opened or written was not finished.
    void writeToFileFailed(QString fileName, QString fileType, QString dispensingName);
    void dataExtractionFailed(QString fileName, QString fileType, QString dispensingName);

private:
    bool bufferFileReady(QFile *file);
    bool markFailed(QFile *file);
    bool hasFailed(const QFile *file) const;

    bool m_active = false;
    bool m_enabled = false;
    bool m_prescriptionsEnabled = false;
    bool m_invoicesEnabled = false;
    QString m_missingRecords;

    // Names of the buffer files that failed since their last reset. Written
    // from extraction threads, hence the lock.
    mutable QMutex m_failedMutex;
    QSet<QString> m_failedBufferFiles;
};
