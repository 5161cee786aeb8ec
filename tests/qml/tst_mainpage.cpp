// The main page, the connection panel, the configuration popup and its view
// model as the window shows them, on the X server, against stand-ins of the
// program's objects (tests/support/qml): a Qt Quick Test of the documents in
// mainpage/. The update launch goes through the real AutoUpdater over a
// recording backend; pictures are kept beside the test.
#include "qml/TvQmlModule.h"
#include "tests/support/QmlMocks.h"
#include "tests/support/ScreenPointer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"
#include "tvversion.h"

#include <QCoreApplication>
#include <QCoro/QCoroQml>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>

// Counts the engine's quit requests, which the test run itself must survive.
class QuitCounter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count MEMBER count NOTIFY countChanged)
public:
    int count = 0;
Q_SIGNALS:
    void countChanged();
};

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable()
    {
        QCoreApplication::setApplicationVersion(QString::fromLatin1(tv::applicationVersion));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        linkTvQmlModule();
        QCoro::Qml::registerTypes();
        engine->addImportPath(QStringLiteral("qrc:/"));
        if (!m_updater) {
            m_backend = new RecordingBackend;
            m_updater = std::make_unique<AutoUpdater>(m_backend);
            autoUpdaterInstance = m_updater.get();
        }
        auto mocks = std::make_unique<tvtest::QmlMocks>(engine);
        if (!mocks->isValid())
            qFatal("%s", qPrintable(mocks->errorString()));
        m_mocks.push_back(std::move(mocks));

        auto *quits = new QuitCounter;
        quits->setParent(engine);
        connect(engine, &QQmlEngine::quit, quits, [quits] {
            ++quits->count;
            Q_EMIT quits->countChanged();
        });
        engine->rootContext()->setContextProperty(QStringLiteral("quitRequests"), quits);
        engine->rootContext()->setContextProperty(QStringLiteral("updateBackend"), m_backend);
        // The X server's own pointer, for what only a user's hand brings about.
        auto *pointer = new tvtest::ScreenPointer(engine);
        if (!pointer->error().isEmpty())
            qFatal("%s", qPrintable(pointer->error()));
        engine->rootContext()->setContextProperty(QStringLiteral("Pointer"), pointer);

        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts/")
            + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QDir().mkpath(folder);
        engine->rootContext()->setContextProperty(QStringLiteral("artefactFolder"), folder);
    }

    void cleanupTestCase()
    {
        autoUpdaterInstance = nullptr;
        m_updater.reset();
    }

private:
    RecordingBackend *m_backend = nullptr;
    std::unique_ptr<AutoUpdater> m_updater;
    std::vector<std::unique_ptr<tvtest::QmlMocks>> m_mocks;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "mainpage", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_mainpage.moc"
