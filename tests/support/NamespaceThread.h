#pragma once

#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tvtest {

class NetworkNamespace;

// A thread with an event loop that lives in another network namespace:
// objects made on it (through call) open their sockets there, as a second
// program on another computer would. Everything made on it must also be
// deleted on it, before the thread ends.
class NamespaceThread : public QThread
{
    Q_OBJECT
public:
    explicit NamespaceThread(const NetworkNamespace &networkNamespace);
    ~NamespaceThread() override;

    // Starts the thread and waits until it stands in the namespace.
    bool begin();

    // Runs `work` on the thread and waits for it, at most `timeout`; false
    // when it did not run in time. Work that may outlive the wait must hold
    // what it uses by value.
    bool call(std::function<void()> work, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs `work` on the thread without waiting.
    void post(std::function<void()> work);

    // An object that lives on the thread, for connections made from outside.
    QObject *context() const { return m_context.get(); }

protected:
    void run() override;

private:
    const NetworkNamespace &m_namespace;
    std::unique_ptr<QObject> m_context;
    QSemaphore m_entered;
    bool m_inside = false;
};

} // namespace tvtest
