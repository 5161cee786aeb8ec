#include "tests/support/StoppedServer.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMultiHash>

#include <csignal>

namespace tvtest {

namespace {

// The parent of each process, read from the fourth field of /proc/<pid>/stat
// (after the name, which may hold blanks and parentheses itself).
QMultiHash<pid_t, pid_t> childrenByParent()
{
    QMultiHash<pid_t, pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone in between
        const QByteArray line = stat.readAll();
        const qsizetype nameEnd = line.lastIndexOf(')');
        if (nameEnd < 0)
            continue;
        const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields.at(1).toInt()), pid);
    }
    return children;
}

// The root first, then its descendants breadth first.
QList<pid_t> tree(pid_t root)
{
    const QMultiHash<pid_t, pid_t> children = childrenByParent();
    QList<pid_t> processes{root};
    for (qsizetype i = 0; i < processes.size(); ++i)
        processes += children.values(processes.at(i));
    return processes;
}

} // namespace

bool StoppedServer::stop(pid_t root)
{
    if (root <= 0 || ::kill(root, SIGSTOP) != 0)
        return false;
    for (const pid_t pid : tree(root).mid(1))
        ::kill(pid, SIGSTOP);
    return true;
}

bool StoppedServer::resume(pid_t root)
{
    if (root <= 0)
        return false;
    const QList<pid_t> processes = tree(root);
    for (qsizetype i = processes.size() - 1; i > 0; --i)
        ::kill(processes.at(i), SIGCONT);
    return ::kill(root, SIGCONT) == 0;
}

} // namespace tvtest
