#include "partners/corumclear/ClearConnect.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QProcess>

namespace corumclear {

QString ClearConnect::installDirectory()
{
    return QStringLiteral("C:\\Program Files (x86)\\Corum\\ClearDispenseClient");
}

QString ClearConnect::installedProgram()
{
    return installDirectory() + QStringLiteral("\\Corum.Util.ClearConnect.exe");
}

ClearConnect::ClearConnect(QString program, std::chrono::milliseconds timeout, qint64 maxOutput)
    : m_program(std::move(program))
    , m_timeout(timeout)
    , m_maxOutput(maxOutput)
{
}

QMap<QString, QString> ClearConnect::fetch(const QString &accessCode) const
{
    QProcess process;
    // Unread, it would pile up in memory as the standard output would.
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(m_program, {accessCode}, QIODevice::ReadWrite);
    qInfo().noquote() << QStringLiteral("Fetching Corum Clear details from ") + process.program();

    // The reply may come in pieces; only the program's end says it is whole.
    // A program that fails to start ends the wait at once. What has come so
    // far is taken in at each piece, so that the cap holds while it writes.
    const QDeadlineTimer deadline(m_timeout);
    QByteArray output;
    bool tooMuch = false;
    while (!tooMuch && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        const int remaining = int(std::max<qint64>(deadline.remainingTime(), 0));
        // Nothing more to read (its output closed): wait for its end.
        if (!process.waitForReadyRead(remaining))
            process.waitForFinished(int(std::max<qint64>(deadline.remainingTime(), 0)));
        output += process.readAllStandardOutput();
        tooMuch = output.size() > m_maxOutput;
    }
    const bool ended = process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart;
    if (!tooMuch && ended) {
        output += process.readAllStandardOutput();
        tooMuch = output.size() > m_maxOutput;
    }
    process.close(); // ends a program that is still running
    if (tooMuch) {
        qInfo().noquote() << QStringLiteral("Could not fetch details from") + m_program
                                 + QStringLiteral(": its output is larger than the cap of %1 bytes").arg(m_maxOutput);
        return {};
    }
    if (!ended)
        output.clear();
    if (output.isEmpty()) {
        qInfo().noquote() << QStringLiteral("Could not fetch details from") + m_program;
        return {};
    }
    return parseReply(QString::fromUtf8(output));
}

QMap<QString, QString> ClearConnect::parseReply(QString reply)
{
    while (reply.endsWith(QLatin1Char('\n')) || reply.endsWith(QLatin1Char('\r')))
        reply.chop(1);
    QMap<QString, QString> pairs;
    for (const QStringView part : QStringView(reply).split(QLatin1Char(';'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        if (equals >= 0)
            pairs.insert(part.first(equals).toString(), part.sliced(equals + 1).toString());
    }
    return pairs;
}

} // namespace corumclear
