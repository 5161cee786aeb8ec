#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;

namespace tvtest {

class FakeIntegrationHandler;

// Stand-ins for the program's objects as the QML documents reach them: the
// context properties "Client" (with cloudAuth and database),
// "IntegrationHandler" (a FakeIntegrationHandler), "NetworkManager" and the
// thirteen integrations, made from the mocks in support/qml, and the module "packages" 1.0 with
// IntegrationHandlerType's enumeration. Tests drive the mocks from QML or
// through the returned objects; they live as long as the engine.
class QmlMocks
{
public:
    // Sets the context properties of the engine's root context. Fails (with
    // errorString()) when a mock cannot be made.
    explicit QmlMocks(QQmlEngine *engine);

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    QObject *client() const { return m_client; }
    FakeIntegrationHandler *integrationHandler() const { return m_integrationHandler; }
    QObject *networkManager() const { return m_networkManager; }

    // The context property names of the integrations, in the order of the
    // main page's buttons, and the extraction partner's last.
    static const QStringList &integrationNames();

    // Registers "packages" 1.0 once per process; the real handler does this
    // when it is made.
    static void registerPackages();

private:
    QObject *make(QQmlEngine *engine, const QString &document, const QString &contextName);

    QString m_error;
    QObject *m_client = nullptr;
    FakeIntegrationHandler *m_integrationHandler = nullptr;
    QObject *m_networkManager = nullptr;
};

// The enumeration the documents read as IntegrationHandlerType, with the
// handler's values.
class IntegrationHandlerTypeStandIn : public QObject
{
    Q_OBJECT
public:
    enum FileTransferStatus {
        None = 0,
        ExtractionProcessing = 1,
        ExtractionError = 2,
        ExtractionComplete = 3,
        UploadProcessing = 4,
        UploadError = 5,
        UploadComplete = 6
    };
    Q_ENUM(FileTransferStatus)
};

} // namespace tvtest
