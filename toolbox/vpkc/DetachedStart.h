#pragma once

#include <QString>
#include <QStringList>

namespace vpkc {

// Starts a program that outlives this process, as QProcess::startDetached
// does, but tells why one could not be started by the system's own error:
// the caller must tell a file this system cannot run from a start that
// failed for a moment, and QProcess gives only a message.
//
// The program runs in a session of its own, in `workingDirectory`, with this
// process's environment, standard channels and ignored signals (but
// SIGPIPE), no signal blocked. It is started by a child that ends at once
// and is reaped here, so that it is never this process's child: it leaves no
// zombie behind here when it ends, and this process's end does not touch it.
class DetachedStart
{
public:
    struct Outcome {
        qint64 processId = 0; // the program's, once started
        int error = 0; // errno of the step that failed
        bool started() const { return processId > 0; }
    };

    // `program`: a path, relative to this process's working directory.
    static Outcome start(const QString &program, const QStringList &arguments, const QString &workingDirectory);

    // Whether a start that failed with `error` may succeed with the very same
    // file a moment later: the file open for writing, the system short of
    // processes, memory or descriptors, a signal. Any other failure (not a
    // program, not one of this system's, its loader missing, not allowed to
    // run) fails again until the file changes.
    static bool isPassing(int error);
};

} // namespace vpkc
