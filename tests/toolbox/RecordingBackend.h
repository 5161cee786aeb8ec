#pragma once

#include "toolbox/AutoUpdating/ApplicationUpdater.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// An update backend that records what it is asked and signals what the test
// says (from QML too: its signals are callable there).
class RecordingBackend : public ApplicationUpdater
{
    Q_OBJECT
    Q_PROPERTY(QList<bool> checks MEMBER checks)
    Q_PROPERTY(QVariantList launchOptions READ launchOptions)
public:
    using ApplicationUpdater::ApplicationUpdater;

    QCoro::Task<void> check(bool downloadIfFound) override
    {
        checks.append(downloadIfFound);
        co_return;
    }
    QCoro::Task<void> launch(LaunchOptions options) override
    {
        launches.append(options);
        co_return;
    }

    QVariantList launchOptions() const
    {
        QVariantList list;
        for (const LaunchOptions &options : launches)
            list.append(QVariantMap{{QStringLiteral("downloadBeforeLaunch"), options.downloadBeforeLaunch},
                                    {QStringLiteral("startMinimized"), options.startMinimized}});
        return list;
    }

    // Reports one update of `bytes` bytes per version, as a check would.
    Q_INVOKABLE void offer(const QStringList &versions, qint64 bytes)
    {
        QList<SoftwareUpdateDetail> details;
        for (const QString &version : versions)
            details.append({QStringLiteral("TolvaneIntegration"), version, bytes});
        Q_EMIT updateDetailsChanged(details);
    }
    Q_INVOKABLE void forget()
    {
        checks.clear();
        launches.clear();
    }

    QList<bool> checks;
    QList<LaunchOptions> launches;
};
