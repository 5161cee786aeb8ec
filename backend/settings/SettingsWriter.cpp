#include "backend/settings/SettingsWriter.h"

#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <utility>

namespace tv::settings {

using namespace std::chrono_literals;

// Shared with the writer's thread, which may outlive the writer.
struct SettingsWriter::State {
    QMutex mutex;
    QWaitCondition written;
    // The keys not yet written, each once, in the order they were first given.
    QList<std::pair<QString, QVariant>> pending;
    bool scheduled = false;
    // Counts what was given and what is in the file.
    quint64 given = 0;
    quint64 done = 0;
    // Made, used and deleted on the writer's thread.
    std::unique_ptr<QSettings> settings;
    QObject *context = nullptr;

    void write()
    {
        QList<std::pair<QString, QVariant>> batch;
        quint64 upTo = 0;
        {
            const QMutexLocker lock(&mutex);
            batch = std::exchange(pending, {});
            scheduled = false;
            upTo = given;
        }
        if (!batch.isEmpty()) {
            if (!settings)
                settings = open();
            for (const auto &[key, value] : std::as_const(batch))
                settings->setValue(key, value);
            settings->sync();
            if (settings->status() != QSettings::NoError)
                qWarning().noquote() << QStringLiteral("SettingsWriter    Could not write %1: status %2")
                                            .arg(settings->fileName())
                                            .arg(int(settings->status()));
        }
        const QMutexLocker lock(&mutex);
        done = std::max(done, upTo);
        written.wakeAll();
    }
};

SettingsWriter::SettingsWriter()
    : m_state(std::make_shared<State>())
    , m_thread(new QThread)
{
    m_thread->setObjectName(QStringLiteral("SettingsWriter"));
    m_state->context = new QObject;
    m_state->context->moveToThread(m_thread);
    // On the writer's thread, as it ends: what was given after its last
    // turn (the event loop leaves the rest undone) goes now.
    QObject::connect(
        m_thread, &QThread::finished, m_thread,
        [state = m_state] {
            state->write();
            state->settings.reset();
            delete std::exchange(state->context, nullptr);
        },
        Qt::DirectConnection);
    m_thread->start();
}

SettingsWriter::~SettingsWriter()
{
    m_thread->quit();
    if (m_thread->wait(QDeadlineTimer(30s))) {
        delete m_thread;
        return;
    }
    qWarning().noquote() << QStringLiteral("SettingsWriter    The settings file was not written within 30 s; "
                                           "the writer finishes on its own");
    // Goes once the thread has, which holds all it needs.
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void SettingsWriter::setValue(const QString &key, const QVariant &value)
{
    const QMutexLocker lock(&m_state->mutex);
    ++m_state->given;
    auto it = std::find_if(m_state->pending.begin(), m_state->pending.end(),
                           [&key](const std::pair<QString, QVariant> &entry) { return entry.first == key; });
    if (it != m_state->pending.end())
        it->second = value;
    else
        m_state->pending.append({key, value});
    if (std::exchange(m_state->scheduled, true))
        return;
    QMetaObject::invokeMethod(m_state->context, [state = m_state] { state->write(); }, Qt::QueuedConnection);
}

bool SettingsWriter::waitForWritten(std::chrono::milliseconds timeout)
{
    QMutexLocker lock(&m_state->mutex);
    const quint64 target = m_state->given;
    const QDeadlineTimer deadline(timeout);
    while (m_state->done < target) {
        if (!m_state->written.wait(&m_state->mutex, deadline))
            return m_state->done >= target;
    }
    return true;
}

} // namespace tv::settings
