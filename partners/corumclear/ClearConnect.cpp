#include "partners/corumclear/ClearConnect.h"

#include <QDebug>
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

ClearConnect::ClearConnect(QString program, std::chrono::milliseconds timeout)
    : m_program(std::move(program))
    , m_timeout(timeout)
{
}

QMap<QString, QString> ClearConnect::fetch(const QString &accessCode) const
{
    QProcess process;
    process.start(m_program, {accessCode}, QIODevice::ReadWrite);
    qInfo().noquote() << QStringLiteral("Fetching Corum Clear details from ") + process.program();

    // The reply may come in pieces; only the program's end says it is whole.
    // A program that fails to start ends the wait at once.
    const bool ended = process.waitForFinished(int(m_timeout.count()));
    const QByteArray output = ended ? process.readAllStandardOutput() : QByteArray();
    process.close(); // ends a program that is still running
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
