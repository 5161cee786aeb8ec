#pragma once

#include "toolbox/AutoUpdating/SoftwareUpdateDetail.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

struct vpkc_update_info_t;
struct vpkc_update_manager_t;

namespace vpk {

// One check or launch against the release feed, run on a thread of its own:
// looks for an update, fetches it when asked and, for a launch, starts the
// program again to apply it. However it ends, it emits finished once, last.
class CheckForUpdatesTask : public QObject
{
    Q_OBJECT
public:
    enum Option {
        Restart = 1,
        Download = 2,
    };

    explicit CheckForUpdatesTask(const QString &feedLocation, QObject *parent = nullptr);

    void setRestartArguments(const QStringList &arguments) { m_restartArguments = arguments; }
    // The program a launch starts; this program unless set.
    void setProgram(const QString &program) { m_program = program; }
    // Run on the context's thread, waited for: right before a launch starts
    // the program again, what the running program hands over to its
    // successor; once it runs, with the successor's process; and should
    // the start fail, what takes the hand-over back.
    void setRestartHandover(QObject *context, std::function<void()> handOver, std::function<void(qint64)> started,
                            std::function<void()> reclaim);
    void setOption(Option option, bool on);
    int options() const { return m_options; }
    // Once finished: the update the feed offers and the check kept back, and
    // why, as a sentence; empty when none was.
    QString keptBack() const { return m_keptBack; }

Q_SIGNALS:
    void finished(const QString &error, const SoftwareUpdateDetail &updateDetail);

public Q_SLOTS:
    void run();

private:
    QString downloadWithRetries(vpkc_update_manager_t *manager, const vpkc_update_info_t &update);
    void runOnContext(const std::function<void()> &step);

    QString m_feedLocation;
    QStringList m_restartArguments;
    int m_options = 0;
    QString m_program;
    QPointer<QObject> m_handoverContext;
    std::function<void()> m_handOver;
    std::function<void(qint64)> m_started;
    std::function<void()> m_reclaim;
    QString m_keptBack;
};

// The update client library's text for the last failure of this thread.
QString lastUpdateError();
// After a check of this thread that offered nothing: the update it keeps
// back, and why; empty when it kept none back.
QString keptBackUpdate();

} // namespace vpk
