#pragma once

#include <QString>
#include <QStringList>

namespace vpk {

// The settings key of the release feed and the feed used when it is absent.
inline constexpr char feedLocationKey[] = "Velopack_TI_Source";
inline constexpr char defaultFeedLocation[] = "https://releases.tolvane.com.au/integration/nightly";

// Lets the update client library answer an installer or update hook
// invocation; the first statement of the program.
void runVelopackApp();

// Looks for an update before anything else of the program is built and, when
// one is found, applies it in place of a normal start.
class StartupUpdater
{
public:
    enum Flag {
        NoProgressDialog = 0x01,
        NoQuestion = 0x02,
        NoCheckErrorDialog = 0x04,
        NoDownloadErrorDialog = 0x08,
        NoApplyErrorDialog = 0x10,
        SilentApply = 0x20,
    };

    explicit StartupUpdater(const QString &feedLocation);

    void setFlags(int flags) { m_flags = flags; }
    int flags() const { return m_flags; }
    void setRestartArguments(const QStringList &arguments) { m_restartArguments = arguments; }

    // True when an update has been started: the caller then runs the event
    // loop for it alone and ends the process with the loop's result. Without
    // an update client library there is never one to start.
    bool checkAndUpdate();

private:
    QString m_feedLocation;
    int m_flags = 0;
    QStringList m_restartArguments;
};

} // namespace vpk
