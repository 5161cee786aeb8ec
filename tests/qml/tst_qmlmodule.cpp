// The module as the program loads it: a document that cannot be created, a
// unit registry keyed differently from the engine's addresses, or a style
// configuration that is not picked up would each fail here.
#include "qml/TvQmlModule.h"
#include "tests/support/FakeLogger.h"
#include "tests/support/QmlMocks.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QApplication>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <private/qqmlmetatype_p.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Paths are relative to the resource root, and callers put the leading slash in front. main.qml is
// not listed: the two tests that walk this list add it themselves, so a new document has to be
// entered here to be covered by them.
const QStringList moduleDocuments = {
    u"Dialogs/ApplicationSettings.qml"_s, u"Dialogs/CompoundDirect.qml"_s, u"Dialogs/CorumClear.qml"_s,
    u"Dialogs/CorumLots.qml"_s, u"Dialogs/DataAnalyticsSettings.qml"_s, u"Dialogs/Fred.qml"_s,
    u"Dialogs/FredNxt.qml"_s, u"Dialogs/FredNxtOffice.qml"_s, u"Dialogs/FredOffice.qml"_s,
    u"Dialogs/Minfos.qml"_s, u"Dialogs/PartnerDialog.qml"_s, u"Dialogs/PartnerError.qml"_s,
    u"Dialogs/PartnerLabel.qml"_s, u"Dialogs/PartnerSwitch.qml"_s, u"Dialogs/PartnerTextField.qml"_s,
    u"Dialogs/PollingSettings.qml"_s, u"Dialogs/PosWorks.qml"_s,
    u"Dialogs/PosWorksStandalone.qml"_s, u"Dialogs/RxOne.qml"_s, u"Dialogs/ZSoftware.qml"_s,
    u"Items/ColorizedImage.qml"_s, u"Items/ErrorText.qml"_s, u"Items/PlainToolTip.qml"_s,
    u"Items/ReadOnlyText.qml"_s, u"Items/RoundStatusIcon.qml"_s, u"Items/StatusButton.qml"_s,
    u"Items/SystemTray.qml"_s, u"Items/TimeText.qml"_s, u"MainMenu.qml"_s, u"Utilities/ActiveConnectionPanel.qml"_s,
    u"Utilities/BackendConfigurationForm.qml"_s,
    u"Utilities/BackendConfigurationPopup.qml"_s, u"Utilities/BackendConfigurationPopupViewModel.qml"_s,
    u"Utilities/CountdownTimer.qml"_s, u"Utilities/MessageBar.qml"_s, u"DebugWindow.qml"_s};

// Null means that no unit is registered for the URL. The reason for a failed lookup is dropped,
// since callers only ask whether there is a unit or read from the one found.
const QQmlPrivate::CachedQmlUnit *compiledUnit(const QUrl &url)
{
    QQmlMetaType::CachedUnitLookupError error = QQmlMetaType::CachedUnitLookupError::NoError;
    return QQmlMetaType::findCachedCompilationUnit(url, QQmlMetaType::AcceptUntyped, &error);
}

// Built from parts rather than parsed, so the path stays as given: "main.qml" without a slash
// remains a relative path, which a row of lookup_data relies on. A percent sign would be taken
// literally here, so encoded paths go through the QUrl constructor instead.
QUrl qrcUrl(const QString &path)
{
    QUrl url;
    url.setScheme(u"qrc"_s);
    url.setPath(path);
    return url;
}

} // namespace

// Each test that loads a document builds its own engine, so context properties and created objects
// do not carry over. Only the updater is shared, from initTestCase to cleanupTestCase.
class TestQmlModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        linkTvQmlModule();
        // The fixture owns the updater and the global merely points at it, so it has to live until
        // the last document has been destroyed.
        m_updater = std::make_unique<AutoUpdater>(new RecordingBackend);
        autoUpdaterInstance = m_updater.get();
    }

    void everyDocumentInstantiates_data()
    {
        QTest::addColumn<QString>("path");
        for (const QString &path : moduleDocuments)
            QTest::newRow(qPrintable(path)) << path;
        QTest::newRow("main.qml") << u"main.qml"_s;
    }

    void everyDocumentInstantiates()
    {
        QFETCH(QString, path);
        // Declaration order matters: locals die in reverse, so the created object goes first,
        // while the view model, mocks, window, logger and engine its bindings may read still
        // exist.
        QQmlEngine engine;
        tvtest::FakeLogger logger;
        engine.rootContext()->setContextProperty(u"Logger"_s, &logger);
        // The tray icon of a document outside the window looks for the window here.
        QObject window;
        engine.rootContext()->setContextProperty(u"appWindow"_s, &window);
        // The page reads the program's objects and the module "packages".
        const tvtest::QmlMocks mocks(&engine);
        QVERIFY2(mocks.isValid(), qPrintable(mocks.errorString()));

        QQmlComponent component(&engine, qrcUrl(u'/' + path));
        // Items that must be given their image and colour, or the popup's
        // form its view model, get them.
        QQmlComponent viewModel(&engine, qrcUrl(u"/Utilities/BackendConfigurationPopupViewModel.qml"_s));
        // Created for the form's row alone; in the other rows the pointer stays null and no view
        // model is passed.
        const std::unique_ptr<QObject> model(path.endsWith(u"BackendConfigurationForm.qml"_s) ? viewModel.create()
                                                                                              : nullptr);
        QVariantMap properties;
        if (path.endsWith(u"ColorizedImage.qml"_s))
            properties = {{u"source"_s, u"qrc:/images/error.svg"_s}, {u"color"_s, u"red"_s}};
        if (model)
            properties = {{u"viewModel"_s, QVariant::fromValue(model.get())}};
        // Initial properties are set before creation completes, which required properties need;
        // setting them on the finished object would be too late. For most rows the map is empty
        // and this acts like a plain create().
        const std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    // The program publishes the integration handler before the window
    // loads; the settings dialogs still load quietly without it, showing
    // nothing of their own.
    void theSettingsDialogsLoadWithoutAHandler_data()
    {
        QTest::addColumn<QString>("path");
        // The objectName of one control in the dialog, by which findChild picks it out.
        QTest::addColumn<QString>("field");
        QTest::newRow("application") << u"Dialogs/ApplicationSettings.qml"_s << u"epochDateTextField"_s;
        QTest::newRow("polling") << u"Dialogs/PollingSettings.qml"_s << u"prescriptionSlider"_s;
        QTest::newRow("data analytics") << u"Dialogs/DataAnalyticsSettings.qml"_s << u"cloudServerField"_s;
    }

    void theSettingsDialogsLoadWithoutAHandler()
    {
        QFETCH(QString, path);
        QFETCH(QString, field);
        // The pattern matches any message, and it is installed before loading so that warnings
        // during creation count too. This engine gets no context properties, so a document that
        // reads a missing one unguarded logs a ReferenceError and fails its row.
        QTest::failOnWarning(QRegularExpression(u".*"_s));
        QQmlEngine engine;
        QQmlComponent component(&engine, qrcUrl(u'/' + path));
        const std::unique_ptr<QObject> dialog(component.create());
        QVERIFY2(dialog, qPrintable(component.errorString()));
        const QObject *control = dialog->findChild<QObject *>(field);
        QVERIFY(control);
        // Text controls must be empty once slashes and outer blanks are gone, so a bare date mask
        // such as "  /  /    " passes. A control without a text property, the slider, must rest at
        // its lower bound.
        if (control->metaObject()->indexOfProperty("text") >= 0)
            QCOMPARE(control->property("text").toString().remove(u'/').trimmed(), QString());
        else
            QCOMPARE(control->property("value").toDouble(), control->property("from").toDouble());
    }

    void everyDocumentHasItsCompiledUnit()
    {
        for (const QString &path : moduleDocuments + QStringList{u"main.qml"_s}) {
            const QQmlPrivate::CachedQmlUnit *unit = compiledUnit(qrcUrl(u'/' + path));
            QVERIFY2(unit, qPrintable(path));
        }
        // Natively compiled functions come with the window's unit.
        QVERIFY(compiledUnit(QUrl(u"qrc:/main.qml"_s))->aotCompiledFunctions);
    }

    void lookup_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("found");
        QTest::newRow("qrc:/main.qml") << QUrl(u"qrc:/main.qml"_s) << true;
        QTest::newRow("path without a leading slash") << qrcUrl(u"main.qml"_s) << true;
        QTest::newRow("path through ..") << QUrl(u"qrc:/Items/../main.qml"_s) << true;
        // %54 is the letter T, so this has to find Items/TimeText.qml.
        QTest::newRow("encoded path") << QUrl(u"qrc:/Items/%54imeText.qml"_s) << true;
        QTest::newRow("letter case differs") << QUrl(u"qrc:/Main.qml"_s) << false;
        QTest::newRow("root alone") << QUrl(u"qrc:/"_s) << false;
        QTest::newRow("resource that is no document") << QUrl(u"qrc:/qtquickcontrols2.conf"_s) << false;
        QTest::newRow("other scheme") << QUrl(u"file:///main.qml"_s) << false;
    }

    void lookup()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, found);
        QCOMPARE(compiledUnit(url) != nullptr, found);
    }

    void aCopyOnDiskIsCompiledFromItsSource()
    {
        QTemporaryDir folder;
        const QString copy = folder.filePath(u"TimeText.qml"_s);
        QVERIFY(QFile::copy(u":/Items/TimeText.qml"_s, copy));
        const QUrl url = QUrl::fromLocalFile(copy);
        // Without a unit for the file URL, the component below can only come from compiling the
        // copied source.
        QVERIFY(!compiledUnit(url));

        QQmlEngine engine;
        QQmlComponent component(&engine, url);
        const std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // 90000 ms are 90 s, shown as one minute and 30 seconds.
        object->setProperty("delay", 90000);
        QCOMPARE(object->property("text").toString(), u"1:30"_s);
    }

    void aPlainControlShowsTheConfiguredStyle()
    {
        // Nothing in this file selects a style, so the name has to come from outside the test
        // code.
        QCOMPARE(QQuickStyle::name(), u"Material"_s);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The comparisons are made in QML, where the attached Material values are in reach, and
        // come out as plain booleans for C++ to read.
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Controls.Material
            Button {
                readonly property bool light: Material.theme === Material.Light
                readonly property bool blue: Qt.colorEqual(Material.accent, Material.color(Material.Blue))
                readonly property bool blueGrey: Qt.colorEqual(Material.primary, Material.color(Material.BlueGrey))
            })",
                          QUrl());
        const std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        QVERIFY(button->property("light").toBool());
        QVERIFY(button->property("blue").toBool());
        QVERIFY(button->property("blueGrey").toBool());
        const QFont font = button->property("font").value<QFont>();
        // family() gives the requested name, not the font actually matched, so this holds even
        // where the font is not installed.
        QCOMPARE(font.family(), u"Montserrat"_s);
        // pointSizeF() is -1 for a font sized in pixels, so this also checks that the size was
        // given in points.
        QCOMPARE(font.pointSizeF(), 11.0);
        QCOMPARE(font.weight(), QFont::Normal);
    }

    void aDocumentCannotMakeSettings()
    {
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import TvQml\nPXSettings {}\n", QUrl(u"qrc:/made.qml"_s));
        // The type is refused while compiling, so the error is there without calling create().
        QVERIFY(component.isError());
        // Looking for the refusal's own text tells it apart from other errors, such as a failed
        // import or an unknown type.
        QVERIFY2(component.errorString().contains(u"n/a"_s), qPrintable(component.errorString()));
    }

    void cleanupTestCase() { m_updater.reset(); }

private:
    std::unique_ptr<AutoUpdater> m_updater;
};

int main(int argc, char **argv)
{
    // Constructed before the application and destroyed after it, so its setup covers the
    // application's whole life.
    tvtest::TestEnvironment environment;
    QApplication app(argc, argv);
    TestQmlModule test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qmlmodule.moc"
