#include "app/Client.h"

#include <QQmlContext>
#include <QQmlEngine>

Client::Client(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_engine->rootContext()->setContextProperty(QStringLiteral("Client"), this);
}

QCoro::Task<void> Client::initialise()
{
    co_return;
}
