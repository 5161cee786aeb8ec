// The settings dialogs over the program's own integration handler, with the
// cloud analytics service on loopback: the epoch date and the poll settings
// reach the settings file and the poll timers, and the analytics account is
// stored (the password enciphered), logs in, shows the outcome (a refusal's
// reply as the service sent it, never as markup) and starts an upload
// check. A Qt Quick Test of the documents in settingshandler/ on the X
// server; the test bed "Bed" lets them look behind the handler.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "qml/TvQmlModule.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/ScreenPointer.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTimer>
#include <QtTest/QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <memory>

using Cloud = tvtest::FakePyxoraCloud;

class Bed : public QObject
{
    Q_OBJECT
    // The analytics service's address, to be typed as the cloud server.
    Q_PROPERTY(QString cloudAddress READ cloudAddress CONSTANT)
    // Where a test keeps its screenshots.
    Q_PROPERTY(QString artefactFolder READ artefactFolder CONSTANT)
    // A second server on loopback, for the images a text may name.
    Q_PROPERTY(QString imageAddress READ imageAddress CONSTANT)

public:
    static inline const QString cloudUser = QStringLiteral("robin");
    static inline const QString cloudPassword = QStringLiteral("pa55-w0rd");
    static inline const QString cloudKey = QStringLiteral("LOC-1");

    // Each document's engine, once the application exists.
    void setEngine(QQmlEngine *engine)
    {
        m_engine = engine;
        unpublish();
        if (!m_cloud) {
            m_cloud = std::make_unique<Cloud>();
            if (!m_cloud->listen())
                qFatal("the analytics service cannot listen");
            m_cloud->setAccount(cloudUser, cloudPassword, cloudKey);
        }
        if (!m_images) {
            m_images = std::make_unique<tvtest::FakeHttpServer>();
            if (!m_images->listen())
                qFatal("the image server cannot listen");
        }
    }

    void stop()
    {
        unpublish();
        m_handler.reset();
    }

    // Before the application goes.
    void finish()
    {
        stop();
        m_cloud->reset();
    }

    QString cloudAddress() const { return m_cloud->address(); }
    QString imageAddress() const { return m_images->baseUrl().toString(); }

    QString artefactFolder() const
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts/")
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QDir().mkpath(folder);
        return folder;
    }

    // A program started afresh: the settings file emptied (unless `keep`),
    // the analytics service pointed at loopback, a new handler published
    // to the documents. No partner integrations and no terminals.
    Q_INVOKABLE void start(bool keep = false)
    {
        stop();
        auto settings = tv::settings::open();
        if (!keep)
            settings->clear();
        settings->setValue(QStringLiteral("PyxoraCloud/baseAddress"), m_cloud->address());
        settings->setValue(QStringLiteral("PyxoraCloud/timeout"), 10000);
        settings->sync();
        m_cloud->reset();
        m_images->clearRequests();
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *) { return QList<IntegrationHandler::Published>{}; };
        setup.connectionsCount = [] { return 0; };
        m_handler = std::make_unique<IntegrationHandler>(m_engine.data(), nullptr, setup);
        // The link's own login at start-up is over before a test counts
        // requests.
        if (!QTest::qWaitFor([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }, 20000))
            qWarning("the analytics link's start-up login did not end");
    }

    // A settings file holding a complete account as an earlier run stored
    // it, and nothing else.
    Q_INVOKABLE void storeAccount()
    {
        auto settings = tv::settings::open();
        settings->clear();
        settings->setValue(QStringLiteral("PyxoraCloud/key"), cloudKey);
        settings->setValue(QStringLiteral("PyxoraCloud/user"), cloudUser);
        settings->setValue(QStringLiteral("PyxoraCloud/psswd"), encryptString(cloudPassword));
        settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), true);
    }

    // The stored value as the file's text; undefined when the key is absent.
    Q_INVOKABLE QVariant stored(const QString &key) const
    {
        const QVariant value = tv::settings::open()->value(key);
        return value.isValid() ? QVariant(value.toString()) : QVariant();
    }

    // The stored epoch date in local time, "invalid", or "absent".
    Q_INVOKABLE QString storedEpochDate() const
    {
        const QVariant value = tv::settings::open()->value(QStringLiteral("Integration/epochDate"));
        if (!value.isValid())
            return QStringLiteral("absent");
        const QDateTime date = value.toDateTime();
        return date.isValid() ? date.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
                              : QStringLiteral("invalid");
    }

    Q_INVOKABLE QString decipher(const QString &text) const { return decryptString(text); }

    // Whether the settings file holds the text anywhere.
    Q_INVOKABLE bool settingsFileContains(const QString &text) const
    {
        tv::settings::open()->sync();
        QFile file(tvtest::TestEnvironment::instance()->settingsFile());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8());
    }

    // Requests the analytics service received: "login", "get-latest-upload".
    Q_INVOKABLE int requests(const QString &operation) const
    {
        return int(m_cloud->requestsTo(QStringLiteral("/api/") + operation).size());
    }

    // The next login is refused with this body, whatever its account.
    Q_INVOKABLE void refuseNextLogin(const QString &body)
    {
        m_cloud->enqueue("POST", Cloud::loginPath, {.status = 401, .body = body.toUtf8(), .contentType = "text/html"});
    }

    // Requests the image server received for the path.
    Q_INVOKABLE int imageRequests(const QString &path) const
    {
        const QList<tvtest::FakeHttpServer::Request> all = m_images->requests();
        return int(std::count_if(all.begin(), all.end(), [&](const auto &request) { return request.path == path; }));
    }

    // A poll timer of the handler: "prescriptionTimer" or "invoiceTimer".
    Q_INVOKABLE int timerInterval(const QString &name) const { return timer(name) ? timer(name)->interval() : -1; }
    Q_INVOKABLE int timerRemaining(const QString &name) const
    {
        return timer(name) ? timer(name)->remainingTime() : -1;
    }

private:
    // Until a test starts a handler, and while one is replaced, the
    // documents see none rather than a deleted one.
    void unpublish()
    {
        if (m_engine)
            m_engine->rootContext()->setContextProperty(QStringLiteral("IntegrationHandler"), nullptr);
    }

    QTimer *timer(const QString &name) const
    {
        return m_handler ? m_handler->findChild<QTimer *>(name) : nullptr;
    }

    std::unique_ptr<Cloud> m_cloud;
    std::unique_ptr<tvtest::FakeHttpServer> m_images;
    QPointer<QQmlEngine> m_engine;
    std::unique_ptr<IntegrationHandler> m_handler;
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        linkTvQmlModule();
        // The module's qmldir lies at "/TvQml/qmldir" in the resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        m_bed.setEngine(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("Bed"), &m_bed);
        // The X server's own pointer, for what only a user's hand brings about.
        auto *pointer = new tvtest::ScreenPointer(engine);
        if (!pointer->error().isEmpty())
            qFatal("%s", qPrintable(pointer->error()));
        engine->rootContext()->setContextProperty(QStringLiteral("Pointer"), pointer);
    }

    void cleanupTestCase() { m_bed.finish(); }

private:
    Bed m_bed;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "settingshandler", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_settingshandler.moc"
