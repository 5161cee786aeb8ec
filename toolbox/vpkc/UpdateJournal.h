#pragma once

#include "toolbox/vpkc/ProcessStamp.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vpkc {

// The progress of the update under way, kept in one small file where every
// start of the program reads it before anything else (see UpdateApplier's
// rule for what each state means and who moves it on). No file: no update
// under way, the case of nearly every start, which costs that start one
// failed open.
//
// The file is written whole (a new file renamed over the old and synced), so
// a reader finds one state or the next, never half of one, also after a
// power cut. Whoever reads it to write it back holds its lock (a lock file
// beside it, which the system lets go of with the process that held it):
// the helper, the updated program saying that it has started, and a start
// finishing an update left unfinished.
class UpdateJournal
{
public:
    enum class State {
        HandedOver, // the helper runs; the install is as it was
        Exchanged, // written before the folders change places; unconfirmed
        Confirmed, // the updated program said that it started
        RollingBack, // the package failed; the previous install goes back
    };

    // A folder as the filesystem knows it, whatever name it has by now: the
    // helper's folders change names, and the previous install is found by this.
    struct FolderId {
        quint64 device = 0;
        quint64 inode = 0;
        static FolderId of(const QString &path);
        bool isEmpty() const { return inode == 0; }
        friend bool operator==(const FolderId &, const FolderId &) = default;
    };

    struct Entry {
        State state = State::HandedOver;
        ProcessStamp helper;
        // The updated program once the helper started it; empty before.
        ProcessStamp program;
        // The helper's own arguments: what it applies, to which install,
        // what it starts and where it logs (see UpdateApplier::fromArguments).
        QStringList helperArguments;
        // The folder the package is unpacked into beside the install, and the
        // one the previous install goes to; which of the three folders holds
        // the previous install is told by `previous`.
        QString staging;
        QString aside;
        FolderId previous;
        // Why the update is undone (RollingBack).
        QString why;

        // Whether the helper or the updated program still works on it.
        bool isWorkedOn() const { return helper.isAlive() || program.isAlive(); }
    };

    // Held while the journal is read to be written back, for at most `wait`:
    // each holder keeps it for moments only.
    class Lock
    {
    public:
        explicit Lock(const UpdateJournal &journal, std::chrono::milliseconds wait = std::chrono::seconds(30));
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        bool isHeld() const { return m_held; }

    private:
        int m_fd = -1;
        bool m_held = false;
    };

    explicit UpdateJournal(const QString &file)
        : m_file(file)
    {
    }

    QString file() const { return m_file; }
    // Nothing when there is no update under way (or no journal to be read).
    std::optional<Entry> read() const;
    // Empty when written; else why not.
    QString write(const Entry &entry) const;
    // The update is over, whichever way it went.
    QString clear() const;

    static QString stateName(State state);

private:
    QString m_file;
};

} // namespace vpkc
