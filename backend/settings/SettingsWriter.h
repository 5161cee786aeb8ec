#pragma once

#include <QString>
#include <QVariant>

#include <chrono>
#include <memory>

class QThread;

namespace tv::settings {

// Writes keys of the settings store on a thread of its own. QSettings
// flushes its whole file at every change it is asked to keep: a lock file
// and the file written anew, each forced to disk. On a disk busy with other
// work that holds the thread that changed a key for a second and more; a
// poll's mark, written several times a minute, would hold the main thread so.
//
// The keys reach the file in the order they were given; a key given again
// before the writer got to it is written once, with its latest value. Once
// written, every settings object of the process reads the value. Nothing of
// the caller's is used after setValue returns.
class SettingsWriter
{
public:
    SettingsWriter();
    // Writes what is still queued, then ends its thread. A disk that does
    // not take the file within 30 s is given up on with a log line, and the
    // thread is left to finish on its own.
    ~SettingsWriter();

    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    void setValue(const QString &key, const QVariant &value);

    // Waits until everything given so far is in the file; false when that
    // took longer than `timeout`.
    bool waitForWritten(std::chrono::milliseconds timeout);

private:
    struct State;
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
};

} // namespace tv::settings
