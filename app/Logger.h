#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QtLogging>

#include <functional>
#include <memory>

class QFile;
class QQmlEngine;

// The program's one log sink. Every message of every thread - Qt's message
// functions as well as write() - becomes one formatted line that is appended to
// the day's file in the per-user application data folder, copied to standard
// error and handed to newMessageLogged (the status window shows it). File and
// standard error are written at once; the signal follows in the same order
// from the logger's own thread, once its event loop runs.
class Logger : public QObject
{
    Q_OBJECT
public:
    // Opens the day's file and takes over Qt's message handler. The handler
    // delivers to instance(), so the logger only receives messages once it
    // has been handed over with setInstance().
    explicit Logger(QQmlEngine *engine, QObject *parent = nullptr);
    ~Logger() override;

    // The process-wide logger. setInstance() deletes the previous one; the
    // last one is deleted at process exit. Only to be changed while no other
    // thread logs (start-up, shut-down).
    static Logger *instance();
    static void setInstance(std::unique_ptr<Logger> logger);

    // The clock that names the day's file and ages old ones. An empty
    // function restores the real clock.
    static void setClock(std::function<QDateTime()> clock);

    // "Log-dd-MM-yyyy.txt" for the local date of now.
    static QString currentLogFileName();
    // Whether a file of the log folder is a log file to purge: 14 or more days
    // old, or named like a log file without a readable date.
    static bool isExpiredLogFile(const QString &fileName);

    QString directory() const { return m_directory; }

Q_SIGNALS:
    // One formatted line, line feed included; emitted in the logger's thread.
    void newMessageLogged(const QString &message);

public Q_SLOTS:
    // Logs the text at info level in the default category, without quotes.
    void write(const QString &message);
    void quit();

private:
    static void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);
    static QDateTime now();

    void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
    bool openLogFile();
    void emitPending();

    std::unique_ptr<QFile> m_file; // null until the first open; may be a file that failed to open
    QMutex m_mutex;                  // guards the file, the pending lines and the flag
    const QString m_directory;
    QQueue<QString> m_pending;       // written, not yet emitted, in file order
    bool m_emissionScheduled = false; // a drain is queued on the logger's thread
};
