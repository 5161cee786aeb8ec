#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tvtest {

// A command-line tool run to its end by ToolRun::run: a database client, a
// server's readiness probe. The test beds run one for nearly every statement
// they set up, hundreds in a test.
//
// QProcess forks, and a fork copies the page tables of the sanitized test
// process: a start costs about 15 ms in a small process and 100 ms in one
// of a gigabyte, which the sanitizers' quarantine soon makes of a test.
// posix_spawn lends the child the test's memory until the tool runs, so the
// cost stays that of the tool alone.
struct ToolRun {
    // True when the tool ran and exited within the time allowed.
    bool finished = false;
    // Its exit status when it exited; -1 when it was killed or never ran.
    int exitCode = -1;
    // Its standard output and standard error, together as they came.
    QByteArray output;
    // Why it did not start or finish; empty when it finished.
    QString error;

    bool succeeded() const { return finished && exitCode == 0; }

    // Runs the program (a path, or a name looked up on PATH) with the input
    // on its standard input, in the working directory when one is given,
    // with the test's environment and no other descriptor of the test's. A
    // tool that has not ended within the timeout is killed.
    static ToolRun run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                       const QString &workingDirectory = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(60));
};

} // namespace tvtest
