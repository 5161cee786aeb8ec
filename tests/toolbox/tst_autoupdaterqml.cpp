// AutoUpdater as a QML document sees it through "import
// OstrelToolbox.AutoUpdating": the singleton's state and signals, the calls
// with and without options, and the update list through its one role.
#include "tests/support/TestEnvironment.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QCoro/QCoroQml>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>

// Gives every engine of the run the one AutoUpdater, over a recording
// backend that the documents reach as "backend".
class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QCoro::Qml::registerTypes();
        if (!m_updater) {
            m_backend = new RecordingBackend;
            m_updater = std::make_unique<AutoUpdater>(m_backend);
            autoUpdaterInstance = m_updater.get();
        }
        engine->rootContext()->setContextProperty(QStringLiteral("backend"), m_backend);
    }
    void cleanupTestCase() { m_updater.reset(); }

private:
    RecordingBackend *m_backend = nullptr;
    std::unique_ptr<AutoUpdater> m_updater;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "autoupdater", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_autoupdaterqml.moc"
