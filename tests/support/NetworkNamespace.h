#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;

namespace tvtest {

// A network namespace of its own, made from the calling thread's and held
// only by a file descriptor of this process: it has no name anywhere, so
// nothing of it can outlive the process, and closing the descriptor (the
// destructor) takes it and every interface in it away once nothing inside
// still runs. Commands and threads can be put into it.
class NetworkNamespace
{
public:
    NetworkNamespace();
    ~NetworkNamespace();

    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    bool isValid() const { return m_fd >= 0; }
    QString error() const { return m_error; }

    // A path that names the namespace to tools such as ip ("netns <path>").
    QString path() const;

    // Runs a command inside and waits for it (bounded); true when it exits
    // with 0. Its output, both channels, goes to `output` when given.
    bool run(const QStringList &command, QString *output = nullptr,
             std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Makes `process` start inside this namespace and die with this process.
    void prepare(QProcess &process) const;

    // Moves the calling thread into this namespace for the rest of its life.
    bool enterThisThread() const;

    // Runs a command in the calling thread's own namespace; as run().
    static bool runHere(const QStringList &command, QString *output = nullptr,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int m_fd = -1;
    QString m_error;
};

} // namespace tvtest
