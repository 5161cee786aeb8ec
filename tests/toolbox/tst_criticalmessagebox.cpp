// The message-box service as the program links it: the module's qmldir and
// static plugin, which object QML gets as the singleton (and none once it is
// gone), how a result prints, the flag set as the meta-object names it, and a
// request whose service goes while it waits.
#include "tests/support/TestMain.h"
#include "toolbox/Utilities/CriticalMessageBox.h"

#include <QCoro/QCoroQml>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPluginLoader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <memory>

// The plugin is linked in statically, and this macro makes the reference that registers it;
// without it staticPlugins() would have no entry for the module.
Q_IMPORT_QML_PLUGIN(OstrelToolbox_UtilitiesPlugin)

using namespace Qt::StringLiterals;

namespace {

// The singleton as a new engine gets it.
QObject *singleton()
{
    // A new engine for each call, because an engine keeps the singleton it was first given and
    // would go on returning it. The engine is gone on return, so the pointer stays usable only
    // while C++ owns the object.
    QQmlEngine engine;
    return engine.singletonInstance<QObject *>(u"OstrelToolbox.Utilities"_s, u"CriticalMessageBox"_s);
}

} // namespace

class TestCriticalMessageBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QCoro::Qml::registerTypes(); }

    // First, while nothing has constructed a box: the program's state.
    void withoutABoxTheSingletonIsNull()
    {
        QCOMPARE(CriticalMessageBox::instance(), nullptr);
        QCOMPARE(singleton(), nullptr);
    }

    void theFirstBoxIsTheSingletonUntilItGoes()
    {
        auto first = std::make_unique<CriticalMessageBox>();
        auto second = std::make_unique<CriticalMessageBox>();
        QCOMPARE(first->parent(), nullptr);
        QCOMPARE(singleton(), first.get());
        // Asked after an engine has handed the object out and been destroyed: with JavaScript
        // ownership that engine could have deleted what the unique_ptr still holds.
        QCOMPARE(QJSEngine::objectOwnership(first.get()), QJSEngine::CppOwnership);
        // The box that goes here was never the singleton, so its end must not unseat the first.
        second.reset();
        QCOMPARE(singleton(), first.get());

        first.reset();
        QCOMPARE(singleton(), nullptr);
        auto third = std::make_unique<CriticalMessageBox>();
        QCOMPARE(singleton(), third.get());
    }

    void theModuleComesWithItsQmldirAndStaticPlugin()
    {
        QFile qmldir(u":/OstrelToolbox/Utilities/qmldir"_s);
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(qmldir.readAll()).remove(u'\r');
        QCOMPARE(text, u"module OstrelToolbox.Utilities\n"
                       "linktarget OstrelUtilitiesplugin\n"
                       "optional plugin OstrelUtilitiesplugin\n"
                       "classname OstrelToolbox_UtilitiesPlugin\n"
                       "typeinfo OstrelUtilities.qmltypes\n"
                       "prefer :/OstrelToolbox/Utilities/\n"
                       "\n"_s);

        // staticPlugins() returns a new list each time; kept in a variable, it gives cbegin() and
        // cend() of one list and keeps the iterator found valid.
        const auto plugins = QPluginLoader::staticPlugins();
        const auto plugin = std::find_if(plugins.cbegin(), plugins.cend(), [](const QStaticPlugin &candidate) {
            return candidate.metaData().value("className"_L1).toString() == "OstrelToolbox_UtilitiesPlugin"_L1;
        });
        QVERIFY(plugin != plugins.cend());
        QCOMPARE(plugin->metaData().value("IID"_L1).toString(), QString::fromLatin1(QQmlEngineExtensionInterface_iid));
        QCOMPARE(plugin->metaData().value("uri"_L1).toArray(),
                 QJsonArray{u"OstrelToolbox.Utilities"_s});
        QObject *instance = plugin->instance();
        QVERIFY(qobject_cast<QQmlEngineExtensionPlugin *>(instance));
        QCOMPARE(plugin->instance(), instance);
    }

    void aResultPrintsItsRoleAndButton()
    {
        MessageBoxResult result;
        result.role = MessageButton::RejectRole;
        result.standardButton = MessageButton::Cancel;
        QString text;
        // The temporary QDebug flushes into text when it ends with this statement, and the space
        // it puts after a value is why the expected text ends in one.
        QDebug(&text) << result;
        QCOMPARE(text, u"MessageBoxResult(MessageButton::RejectRole, QFlags<MessageButton::StandardButton>(Cancel)) "_s);
    }

    void theButtonSetIsAFlagSetOfStandardButton()
    {
        const QMetaObject &meta = MessageButton::staticMetaObject;
        // Looked up by the name of the flag set; enumName() below gives the enum beneath it,
        // without the final s.
        const QMetaEnum buttons = meta.enumerator(meta.indexOfEnumerator("StandardButtons"));
        QVERIFY(buttons.isValid());
        QVERIFY(buttons.isFlag());
        QCOMPARE(buttons.enumName(), "StandardButton");
        QCOMPARE(buttons.keyToValue("RestoreDefaults"), 0x08000000);
        const QMetaEnum roles = meta.enumerator(meta.indexOfEnumerator("ButtonRole"));
        QCOMPARE(roles.keyToValue("InvalidRole"), -1);
        QCOMPARE(roles.keyToValue("NRoles"), 9);
    }

    // Nothing can answer a request once its service is gone: it stays
    // unanswered, and nothing touches the service afterwards.
    void aRequestOutlivingItsServiceNeverCompletes()
    {
        QJSEngine engine;
        auto box = std::make_unique<CriticalMessageBox>();
        // newQObject() gives a parentless object to JavaScript unless its ownership was set
        // before, and the collector could then delete the box a second time.
        QJSEngine::setObjectOwnership(box.get(), QJSEngine::CppOwnership);
        engine.globalObject().setProperty(u"box"_s, engine.newQObject(box.get()));
        // The closing 1 makes the result a plain number, so isError() reports only a script that
        // threw; var makes done a property of the global object, where it is read back.
        const QJSValue started = engine.evaluate(
            u"var done = false; box.prompt(box.newMessageBoxConfiguration()).then(function () { done = true; }); 1"_s);
        QVERIFY2(!started.isError(), qPrintable(started.toString()));
        box.reset();
        // Lets a completion that was merely queued run now, so that done is not read too early.
        QCoreApplication::processEvents();
        QCOMPARE(engine.globalObject().property(u"done"_s).toBool(), false);
    }
};

TV_TEST_MAIN(TestCriticalMessageBox)
#include "tst_criticalmessagebox.moc"
