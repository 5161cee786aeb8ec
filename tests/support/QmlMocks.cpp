/*
 * Fills a QML engine's root context with mocks, so that documents written against the program's
 * objects load without the program. The constructor registers the module first, then makes each
 * object and sets it under its context name. make() collects failures in m_error and the
 * constructor goes on, so one run reports every mock that could not be made.
 */
#include "tests/support/QmlMocks.h"
#include "tests/support/FakeIntegrationHandler.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

namespace tvtest {

const QStringList &QmlMocks::integrationNames()
{
    static const QStringList names = {
        QStringLiteral("CorumClearApi"),   QStringLiteral("CorumLotsApi"),          QStringLiteral("FredApi"),
        QStringLiteral("FredNxtApi"),      QStringLiteral("FredOfficeApi"),         QStringLiteral("FredNxtOfficeApi"),
        QStringLiteral("MinfosApi"),       QStringLiteral("PosWorksApi"),           QStringLiteral("PosWorksStandaloneApi"),
        QStringLiteral("RxOneApi"),        QStringLiteral("ZApi"),                  QStringLiteral("CompoundDirectApi"),
        QStringLiteral("PyxoraApi")};
    return names;
}

void QmlMocks::registerPackages()
{
    // The static's initialiser runs once, thread-safely, so a second QmlMocks in the process does
    // not register the type again.
    static const int type = qmlRegisterUncreatableType<IntegrationHandlerTypeStandIn>(
        "packages", 1, 0, "IntegrationHandlerType", QStringLiteral("made by the program"));
    Q_UNUSED(type);
}

QmlMocks::QmlMocks(QQmlEngine *engine)
{
    registerPackages();
    m_client = make(engine, QStringLiteral("MockClient.qml"), QStringLiteral("Client"));
    m_integrationHandler = new FakeIntegrationHandler(engine);
    engine->rootContext()->setContextProperty(QStringLiteral("IntegrationHandler"), m_integrationHandler);
    m_networkManager = make(engine, QStringLiteral("MockNetworkManager.qml"), QStringLiteral("NetworkManager"));
    for (const QString &name : integrationNames())
        make(engine, QStringLiteral("MockIntegration.qml"), name);
}

QObject *QmlMocks::make(QQmlEngine *engine, const QString &document, const QString &contextName)
{
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/tvtest/qml/") + document));
    QObject *object = component.create();
    if (!object) {
        // Appended, so an earlier mock's error is kept; the context name stays unset.
        m_error += component.errorString();
        return nullptr;
    }
    // create() leaves the object to its caller; with the engine as parent it is deleted along with
    // it.
    object->setParent(engine);
    engine->rootContext()->setContextProperty(contextName, object);
    return object;
}

} // namespace tvtest
