// The three settings dialogs through "import TvQml", over a stand-in for the
// integration handler that logs what they write and call: a Qt Quick Test of
// the documents in settings/ on the X server.
#include "qml/TvQmlModule.h"
#include "tests/support/FakeIntegrationHandler.h"
#include "tests/support/TestEnvironment.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        linkTvQmlModule();
        // The module's qmldir lies at "/TvQml/qmldir" in the resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->rootContext()->setContextProperty(QStringLiteral("IntegrationHandler"), &m_handler);
    }

private:
    tvtest::FakeIntegrationHandler m_handler;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "settingsdialogs", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_settingsdialogs.moc"
