// The twelve partner dialogs against stand-ins of their integrations, under
// the context properties and with the invokables the program gives them: a
// Qt Quick Test of the documents in dialogs/.
#include "qml/TvQmlModule.h"
#include "tests/support/FakePartnerApi.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

using namespace Qt::StringLiterals;

class Setup : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        linkTvQmlModule();
        engine->addImportPath(u"qrc:/"_s);
        // Screenshots are kept beside the test.
        const QString screenshots = QCoreApplication::applicationDirPath() + u"/screenshots"_s;
        QDir().mkpath(screenshots);
        engine->rootContext()->setContextProperty(u"screenshotFolder"_s, screenshots);
        for (const QString &name :
             {u"CorumClearApi"_s, u"CorumLotsApi"_s, u"FredApi"_s, u"FredOfficeApi"_s, u"PosWorksApi"_s,
              u"RxOneApi"_s, u"CompoundDirectApi"_s, u"FredNxtApi"_s, u"FredNxtOfficeApi"_s, u"MinfosApi"_s,
              u"PosWorksStandaloneApi"_s, u"ZApi"_s})
            engine->rootContext()->setContextProperty(name, new tvtest::FakePartnerApi(engine));
    }
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "partnerdialogs", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_partnerdialogs.moc"
