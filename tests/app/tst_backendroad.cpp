// The configuration popup and its view model over the real controller: the
// local road into the PostgreSQL test register (an empty address refused with
// the controller's own message, a working server accepted), and the portal
// sign-in against the fake profile and token servers, failed and granted,
// with the switch to the cloud backend. A Qt Quick Test of backendroad/ on
// the X server; one controller serves the whole file, so its cases build on
// each other in the order of their names.
#include "app/Client.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "qml/TvQmlModule.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakePortal.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestEnvironment.h"
#include "tvversion.h"

#include <QCoreApplication>
#include <QCoro/QCoroQml>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThreadPool>
#include <QtQuickTest/quicktest.h>

#include <memory>

using tvtest::FakeHttpServer;
using tvtest::FakePortal;

namespace {

const QString profilesPath = QStringLiteral("/backend-profiles.json");

} // namespace

// The servers and the controller; the documents reach it as "bed".
class Setup : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString error MEMBER m_error CONSTANT)
    Q_PROPERTY(int registerPort READ registerPort CONSTANT)
    Q_PROPERTY(int openedPages MEMBER m_openedPages NOTIFY openedPagesChanged)
    Q_PROPERTY(QString artefactFolder MEMBER m_artefactFolder CONSTANT)

public:
    int registerPort() { return m_register.cluster().port(); }

    Q_INVOKABLE void grantNextCode(const QString &accessToken)
    {
        m_portal.enqueueToken(FakePortal::tokens(accessToken, QStringLiteral("refresh-1"), 3600));
    }
    Q_INVOKABLE void refuseNextCode(const QString &message)
    {
        m_portal.enqueueToken(FakePortal::error(400, 400, message));
    }
    Q_INVOKABLE QStringList exchangedCodes() const
    {
        QStringList codes;
        for (const QJsonObject &body : m_portal.tokenRequests())
            codes.append(body.value(QStringLiteral("code")).toString());
        return codes;
    }
    Q_INVOKABLE QString storedActiveBackend() const
    {
        return tv::settings::open()->value(QStringLiteral("Integration_Authentication/activeBackend")).toString();
    }
    // Ends the controller while the engine that shows it still exists.
    Q_INVOKABLE void releaseClient()
    {
        m_client.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

Q_SIGNALS:
    void openedPagesChanged();

public Q_SLOTS:
    void applicationAvailable()
    {
        QCoreApplication::setApplicationVersion(QString::fromLatin1(tv::applicationVersion));
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }

    void openUrl(const QUrl &)
    {
        ++m_openedPages;
        Q_EMIT openedPagesChanged();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        linkTvQmlModule();
        QCoro::Qml::registerTypes();
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("bed"), this);
        m_artefactFolder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts/")
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QDir().mkpath(m_artefactFolder);
        if (!startServers())
            return;

        auto settings = tv::settings::open();
        settings->clear();
        settings->setValue(QStringLiteral("pxBackendProfiles"), m_profiles.baseUrl().toString() + profilesPath);
        settings->setValue(QStringLiteral("pxServerGroup"), QStringLiteral("production"));
        settings->setValue(QStringLiteral("dbName"), encryptString(m_register.database()));
        settings->setValue(QStringLiteral("uid"), encryptString(m_register.login()));
        settings->setValue(QStringLiteral("dbpwd"), encryptString(m_register.password()));
        settings.reset();
        m_client = std::make_unique<Client>(engine);
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        PyxoraCloud::retireAnalyticsLink();
    }

private:
    bool startServers()
    {
        if (!m_register.start()) {
            m_error = m_register.errorString();
            return false;
        }
        if (!m_register.sql(QStringLiteral("UPDATE register_version SET db_version = 7, integration_version = '%1';")
                                .arg(QString::fromLatin1(tv::applicationVersion)))) {
            m_error = QStringLiteral("Cannot set the register's version");
            return false;
        }
        // The register's driver under the SQL Server driver's name, and its
        // dialect in place of SQL Server's.
        if (!m_register.odbc().addDriver(QStringLiteral("ODBC Driver 18 for SQL Server"),
                                         tvtest::OdbcTestConfig::postgresDriverPath())) {
            m_error = QStringLiteral("Cannot register the ODBC driver");
            return false;
        }
        db::rdbms::makeBackendAdapter = []() -> std::shared_ptr<db::rdbms::IODBCAdapter> {
            return std::make_shared<tvtest::PostgresODBCAdapter>();
        };
        if (!m_profiles.listen() || !m_portal.listen() || !m_rpc.listen()) {
            m_error = QStringLiteral("Cannot listen on 127.0.0.1");
            return false;
        }
        // The cloud data API is the profile server too: it refuses at once.
        const QString oauth = QStringLiteral("{\"clientId\": \"agent\", \"accessTokenUrl\": \"%1\","
                                             " \"authorizationUrl\": \"%2\", \"redirectUrl\": \"urn:x\"}")
                                  .arg(m_portal.tokenUrl().toString(), m_portal.authorizationUrl().toString());
        const QString profiles = QStringLiteral("{\"backendProfiles\": [{\"serverGroup\": \"production\", \"profileId\": "
                                                "\"p-7\", \"apiGatewayV1Url\": \"%1/v1\", \"integrationRpcUrl\": \"%2\","
                                                " \"oauth\": %3}]}")
                                     .arg(m_profiles.baseUrl().toString(), m_rpc.url().toString(), oauth);
        FakeHttpServer::Reply reply;
        reply.body = profiles.toUtf8();
        m_profiles.setStanding("GET", profilesPath, reply);
        return true;
    }

    QString m_error;
    QString m_artefactFolder;
    int m_openedPages = 0;
    tvtest::PostgresRegister m_register;
    FakeHttpServer m_profiles;
    FakePortal m_portal;
    tvtest::FakeWebSocketServer m_rpc;
    std::unique_ptr<Client> m_client;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "backendroad", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_backendroad.moc"
