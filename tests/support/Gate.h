#pragma once

#include <QObject>

namespace tvtest {

// Something a coroutine can wait for and a test can open. Held by shared
// pointer, it outlives whoever made it, so a waiter never waits for a
// signal of an object that is gone.
class Gate : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }

Q_SIGNALS:
    void opened();
};

} // namespace tvtest
