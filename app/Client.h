#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

class QQmlEngine;

// The controller between the window and the register backend; the context
// property "Client" of the engine. For now it only takes its place in the
// start-up sequence: it chooses no backend yet.
class Client : public QObject
{
    Q_OBJECT
public:
    explicit Client(QQmlEngine *engine, QObject *parent = nullptr);

    // The start-up coroutine; main starts it and does not wait for it.
    QCoro::Task<void> initialise();

private:
    QQmlEngine *m_engine;
};
