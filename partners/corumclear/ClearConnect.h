#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QMap>
#include <QString>

#include <chrono>

namespace corumclear {

// Corum's ClearConnect program, installed with the Corum Clear dispensing
// client. Given an access code as its one argument, it writes the current
// connection details of the Corum Clear database to its standard output as
// "key=value" pairs separated by ";", and ends.
class ClearConnect
{
public:
    // Where the dispensing client installs the program.
    static QString installDirectory();
    static QString installedProgram();

    // The program to run, how long it may take from start to end and how
    // much it may write (1 MB; its reply is a few short pairs).
    explicit ClearConnect(QString program = installedProgram(),
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                          qint64 maxOutput = exchange::programOutputCap);

    // Runs the program and returns the pairs of its reply. Blocks the
    // calling thread until the program has ended, at most for the time-out.
    // A program that is missing, fails to start, writes nothing, writes more
    // than the cap or does not end in time gives no pairs: a reply cut short
    // would hand on a cut password. The program is ended as soon as it has
    // written too much; what it writes to its error output is not kept. The
    // access code is never logged.
    QMap<QString, QString> fetch(const QString &accessCode) const;

    // The pairs of a whole reply. Each part between ";" that holds "=" is a
    // pair, split at its first "=": the value keeps any further "=" (a
    // password may end in "=" padding). Keys are taken exactly as written; a
    // later pair replaces an earlier one of the same key. The line break
    // that ends the output belongs to no value.
    static QMap<QString, QString> parseReply(QString reply);

    QString program() const { return m_program; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    qint64 maxOutput() const { return m_maxOutput; }

private:
    QString m_program;
    std::chrono::milliseconds m_timeout;
    qint64 m_maxOutput;
};

} // namespace corumclear
