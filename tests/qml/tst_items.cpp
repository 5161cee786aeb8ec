// The common items, the countdown and the message bar as documents use them,
// through "import TvQml": a Qt Quick Test of the documents in items/.
#include "qml/TvQmlModule.h"
#include "tests/support/TestEnvironment.h"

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
    }
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "items", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_items.moc"
