#include "app/Logger.h"

#include <QDir>
#include <QFile>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <utility>

namespace {

// Log files younger than this many days stay in the folder.
constexpr int keptDays = 14;

std::unique_ptr<Logger> &instanceSlot()
{
    static std::unique_ptr<Logger> logger;
    return logger;
}

std::function<QDateTime()> &clockSlot()
{
    static std::function<QDateTime()> clock;
    return clock;
}

void writeToStandardError(const QString &line)
{
    std::fprintf(stderr, "%s", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

Logger::Logger(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_directory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
    if (engine)
        engine->rootContext()->setContextProperty(QStringLiteral("Logger"), this);
    openLogFile();
    qInstallMessageHandler(&Logger::logMessageHandler);
}

Logger::~Logger()
{
    // From here on messages take Qt's default route instead of reaching a
    // half-destroyed logger.
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&m_mutex);
    if (m_file)
        m_file->close();
}

Logger *Logger::instance()
{
    return instanceSlot().get();
}

void Logger::setInstance(std::unique_ptr<Logger> logger)
{
    std::unique_ptr<Logger> previous = std::exchange(instanceSlot(), std::move(logger));
    // The previous logger restores Qt's default handler as it goes, which
    // would silence its successor.
    previous.reset();
    if (instanceSlot())
        qInstallMessageHandler(&Logger::logMessageHandler);
}

void Logger::setClock(std::function<QDateTime()> clock)
{
    clockSlot() = std::move(clock);
}

QDateTime Logger::now()
{
    const auto &clock = clockSlot();
    return clock ? clock() : QDateTime::currentDateTime();
}

QString Logger::currentLogFileName()
{
    return QStringLiteral("Log-") + now().date().toString(u"dd-MM-yyyy") + QStringLiteral(".txt");
}

bool Logger::isExpiredLogFile(const QString &fileName)
{
    if (fileName == currentLogFileName())
        return false;
    if (!fileName.startsWith(u"Log") || !fileName.endsWith(u".txt"))
        return false;
    const QDate date = QDate::fromString(QStringView(fileName).mid(4, 10), u"dd-MM-yyyy", 1900);
    // An unreadable date makes an invalid date-time, which orders before every
    // valid one: such a file is purged too.
    const QDateTime dayStart(date, QTime(0, 0));
    return dayStart <= now().addDays(-keptDays);
}

void Logger::write(const QString &message)
{
    // No file, line or function: the text stands for itself. The default
    // constructor would leave the category empty rather than "default".
    QMessageLogger(nullptr, 0, nullptr, "default").info().noquote() << message;
}

void Logger::quit()
{
    write(QStringLiteral("Application Exit"));
}

void Logger::logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (Logger *logger = instance()) {
        logger->handleMessage(type, context, text);
        return;
    }
    // Installed but not yet (or no longer) handed over: keep the message visible.
    writeToStandardError(qFormatLogMessage(type, context, text) + u'\n');
}

// Lines are written and queued under the mutex, so the file, standard error
// and the signal see them in one order and each line whole.
//
// The signal is never emitted from inside this handler. Qt hands a message
// raised while a thread is already in the message handler straight to
// standard error, bypassing the handler, so a slot that logs would lose its
// line; and with the mutex held it would instead wait on itself. Emission is
// therefore posted to the logger's own thread: one queued drain at a time
// emits the lines queued so far, in order, with no lock held while emitting.
// A slot that logs from there is an ordinary message again - it is written,
// queued, and emitted by the next drain, so a slot that logs for every line
// it receives cannot keep the thread from its other work.
// The price is that lines are emitted once the logger's event loop runs,
// which is also where its receivers (the status window) live.
void Logger::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    const QString line = qFormatLogMessage(type, context, text) + u'\n';
    bool scheduleEmission = false;
    {
        QMutexLocker locker(&m_mutex);
        // The first message after local midnight moves on to the new day's file.
        const QString expectedPath = m_directory + u'/' + currentLogFileName();
        if (!m_file || m_file->fileName() != expectedPath)
            openLogFile();
        if (m_file && m_file->isOpen()) {
            QTextStream out(m_file.get());
            out.setEncoding(QStringConverter::Utf8);
            out << line;
            out.flush();
            m_file->flush();
        }
        writeToStandardError(line);
        m_pending.enqueue(line);
        scheduleEmission = !m_emissionScheduled;
        m_emissionScheduled = true;
    }
    if (scheduleEmission)
        QMetaObject::invokeMethod(this, [this] { emitPending(); }, Qt::QueuedConnection);
}

void Logger::emitPending()
{
    // Only what was queued when this drain began: lines that the receivers
    // log meanwhile schedule the next drain, behind whatever else the event
    // loop has to do.
    QQueue<QString> batch;
    {
        QMutexLocker locker(&m_mutex);
        batch.swap(m_pending);
        m_emissionScheduled = false;
    }
    for (const QString &line : std::as_const(batch))
        Q_EMIT newMessageLogged(line);
}

// Called with the mutex held, or before the handler is installed. Anything Qt
// reports from in here goes straight to standard error: the handler is busy.
bool Logger::openLogFile()
{
    if (m_file)
        m_file->close();
    QDir directory(m_directory);
    if (!directory.mkpath(QStringLiteral(".")))
        return false;
    m_file = std::make_unique<QFile>(m_directory + u'/' + currentLogFileName());
    // An unopened file stays current, so the rest of the day does not retry
    // on every message; its lines reach standard error and the signal only.
    if (!m_file->open(QIODevice::Append | QIODevice::Text))
        return false;
    const QStringList names = directory.entryList(QDir::Files, QDir::NoSort);
    for (const QString &name : names) {
        if (isExpiredLogFile(name))
            directory.remove(name);
    }
    return true;
}
