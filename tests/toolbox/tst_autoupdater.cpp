/*
 * Drives AutoUpdater through a backend that only records, so no real update is needed. Signals
 * emitted on the backend must come out of the updater as state, change signals and model rows,
 * while calls on the updater must arrive in the backend's lists. The same is then tried from QML,
 * where the AutoUpdater singleton resolves to whatever autoUpdaterInstance points at. That pointer
 * is shared by the whole process, so a test that sets it must leave it null again. Further tests
 * pin the embedded qmldir, the static plugin and the order of the meta-object.
 */
#include "tests/support/TestMain.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QCoro/QCoroQml>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJSEngine>
#include <QPluginLoader>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The updater takes ownership of the backend and deletes it, so the raw pointer is valid only
// while `updater` lives and must not be deleted here. `backend` has to stay declared first:
// members are initialized in that order and the updater's initializer reads it.
struct Fixture {
    RecordingBackend *backend = new RecordingBackend;
    std::unique_ptr<AutoUpdater> updater = std::make_unique<AutoUpdater>(backend);
};

// Looks the singleton up in a new engine each time, because an engine keeps the instance it has
// once resolved and could not show a later change. The pointer outlives the engine, which is sound
// only because the updater is owned by C++.
QObject *singleton()
{
    QQmlEngine engine;
    return engine.singletonInstance<QObject *>(u"OstrelToolbox.AutoUpdating"_s, u"AutoUpdater"_s);
}

} // namespace

class TestAutoUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the other slots. The lookup by module name in singleton() depends
    // on the import made here.
    void initTestCase()
    {
        QCoro::Qml::registerTypes();
        // The first import of the module registers it, in any engine.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport OstrelToolbox.AutoUpdating\nQtObject {}", QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    void theModuleIsLinkedInWithItsQmldirAndStaticPlugin()
    {
        QFile qmldir(u":/OstrelToolbox/AutoUpdating/qmldir"_s);
        // Opened without the Text flag, so the comparison is byte for byte, with the "\r\n" line
        // ends and the closing blank line included.
        QVERIFY(qmldir.open(QIODevice::ReadOnly));
        QCOMPARE(qmldir.readAll(), QByteArray("module OstrelToolbox.AutoUpdating\r\n"
                                              "linktarget OstrelAutoUpdatingplugin\r\n"
                                              "optional plugin OstrelAutoUpdatingplugin\r\n"
                                              "classname OstrelToolbox_AutoUpdatingPlugin\r\n"
                                              "typeinfo OstrelAutoUpdating.qmltypes\r\n"
                                              "prefer :/OstrelToolbox/AutoUpdating/\r\n"
                                              "\r\n"));

        const QList<QStaticPlugin> plugins = QPluginLoader::staticPlugins();
        const auto plugin = std::find_if(plugins.cbegin(), plugins.cend(), [](const QStaticPlugin &p) {
            return p.metaData().value("className"_L1).toString() == "OstrelToolbox_AutoUpdatingPlugin"_L1;
        });
        QVERIFY(plugin != plugins.cend());
        QCOMPARE(plugin->metaData().value("IID"_L1).toString(), QString::fromLatin1(QQmlEngineExtensionInterface_iid));
        QCOMPARE(plugin->metaData().value("uri"_L1).toArray(), QJsonArray{u"OstrelToolbox.AutoUpdating"_s});
        QObject *instance = plugin->instance();
        QVERIFY(qobject_cast<QQmlEngineExtensionPlugin *>(instance));
        // Asking twice must give the same object, not a second plugin.
        QCOMPARE(plugin->instance(), instance);
    }

    void procStateFollowsBusyChangesOnly()
    {
        Fixture f;
        QSignalSpy states(f.updater.get(), &AutoUpdater::procStateChanged);
        Q_EMIT f.backend->busyChanged(true);
        QCOMPARE(f.updater->procState(), AutoUpdater::Running);
        // A repeated value must stay silent: true, true, false, false gives two signals, and the
        // one at index 1 carries NotRunning.
        Q_EMIT f.backend->busyChanged(true);
        QCOMPARE(states.size(), 1);
        Q_EMIT f.backend->busyChanged(false);
        Q_EMIT f.backend->busyChanged(false);
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.at(1).at(0).value<AutoUpdater::ProcessState>(), AutoUpdater::NotRunning);
        QCOMPARE(f.updater->procState(), AutoUpdater::NotRunning);
    }

    void hasUpdateChangesOnlyOnANewValue()
    {
        Fixture f;
        QSignalSpy changes(f.updater.get(), &AutoUpdater::hasUpdateChanged);
        // Invoked by name because the slot is private. The value is false from the start, so
        // setting false again must not signal.
        QVERIFY(QMetaObject::invokeMethod(f.updater.get(), "setHasUpdate", Q_ARG(bool, false)));
        QCOMPARE(changes.size(), 0);
        Q_EMIT f.backend->hasUpdateChanged(true);
        Q_EMIT f.backend->hasUpdateChanged(true);
        QCOMPARE(changes.size(), 1);
        QVERIFY(f.updater->hasUpdate());
        QCOMPARE(changes.at(0).at(0).toBool(), true);
    }

    void callsReachTheBackendWithDefaultOptions()
    {
        Fixture f;
        // The returned task can be dropped: QCoro starts a coroutine at once and the backend's
        // never suspend, so the call is already recorded when the next line runs, with no event
        // loop.
        static_cast<void>(f.updater->checkUpdate());
        static_cast<void>(f.updater->checkUpdate(f.updater->createCheckOptions()));
        QCOMPARE(f.backend->checks, (QList<bool>{true, true}));
        CheckOptions noDownload;
        noDownload.downloadIfFound = false;
        static_cast<void>(f.updater->checkUpdate(noDownload));
        QCOMPARE(f.backend->checks.last(), false);

        static_cast<void>(f.updater->startMaintenanceTool());
        static_cast<void>(f.updater->startMaintenanceTool(f.updater->createLaunchOptions()));
        QCOMPARE(f.backend->launches.size(), 2);
        // as_const keeps the loop from detaching the shared list.
        for (const LaunchOptions &options : std::as_const(f.backend->launches)) {
            QCOMPARE(options.downloadBeforeLaunch, false);
            QCOMPARE(options.startMinimized, false);
        }
    }

    void theModelShowsTheLastDetails()
    {
        Fixture f;
        QAbstractItemModel *model = f.updater->updateDetails();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        const QList<SoftwareUpdateDetail> details{{u"TolvaneIntegration"_s, u"1.14.0"_s, 1234},
                                                  {u"TolvaneIntegration"_s, u"1.15.0"_s, 99}};
        Q_EMIT f.backend->updateDetailsChanged(details);
        QCOMPARE(model->rowCount(), 2);
        // A row has no children, as the model is a flat list.
        QCOMPARE(model->rowCount(model->index(0, 0)), 0);
        QCOMPARE(model->roleNames(), (QHash<int, QByteArray>{{256, "data"}}));
        QCOMPARE(model->data(model->index(1, 0), 256).value<SoftwareUpdateDetail>(), details.at(1));
        // Only role 256 gives data; its neighbour 257 and the display role must yield an invalid
        // QVariant, as must rows 2 and -1 of a model with rows 0 and 1.
        QVERIFY(!model->data(model->index(0, 0), 257).isValid());
        QVERIFY(!model->data(model->index(0, 0), Qt::DisplayRole).isValid());
        QVERIFY(!model->data(model->index(2, 0), 256).isValid());
        QVERIFY(!model->data(model->index(-1, 0), 256).isValid());
        QVERIFY(!model->setData(model->index(0, 0), QVariant::fromValue(details.at(0)), 256));

        // Unlike the busy and update flags, the model is not compared with its old content: the
        // first list, the same list again and the empty one make three resets.
        Q_EMIT f.backend->updateDetailsChanged(details);
        Q_EMIT f.backend->updateDetailsChanged({});
        QCOMPARE(resets.size(), 3);
        QCOMPARE(model->rowCount(), 0);
    }

    void theSingletonIsTheStoredInstanceWhileItLives()
    {
        // Holds because the tests before this one leave the instance unset and the QML test clears
        // it.
        QVERIFY(autoUpdaterInstance.isNull());
        QCOMPARE(singleton(), nullptr);
        auto *backend = new RecordingBackend;
        QPointer<RecordingBackend> backendAlive(backend);
        auto updater = std::make_unique<AutoUpdater>(backend);
        autoUpdaterInstance = updater.get();
        QCOMPARE(singleton(), updater.get()); // the engine's end does not take it along
        QCOMPARE(QJSEngine::objectOwnership(updater.get()), QJSEngine::CppOwnership);
        // Deleting the updater takes the backend with it and nulls the global pointer by itself,
        // so a later lookup finds nothing rather than a dangling object.
        updater.reset();
        QVERIFY(backendAlive.isNull());
        QVERIFY(autoUpdaterInstance.isNull());
        QCOMPARE(singleton(), nullptr);
    }

    void qmlImportsTheModuleAndCallsTheSingleton()
    {
        // Declared before the engine and the QML object, so it is destroyed after them and the
        // `idle` binding never outlives the updater it reads.
        Fixture f;
        // Must be set before create(), which resolves the singleton.
        autoUpdaterInstance = f.updater.get();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import OstrelToolbox.AutoUpdating
            QtObject {
                property bool idle: AutoUpdater.procState === AutoUpdater.NotRunning
                Component.onCompleted: {
                    AutoUpdater.checkUpdate()
                    const launch = AutoUpdater.createLaunchOptions()
                    launch.startMinimized = true
                    AutoUpdater.startMaintenanceTool(launch)
                }
            })",
                          QUrl());
        // Component.onCompleted runs inside create(), so both calls are recorded once it returns.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QVERIFY(object->property("idle").toBool());
        QCOMPARE(f.backend->checks, QList<bool>{true});
        QCOMPARE(f.backend->launches.size(), 1);
        QCOMPARE(f.backend->launches.at(0).startMinimized, true);
        // The option the script left alone arrives with its default.
        QCOMPARE(f.backend->launches.at(0).downloadBeforeLaunch, false);
        autoUpdaterInstance.clear();
    }

    void theMetaObjectKeepsItsOrder()
    {
        const QMetaObject &meta = AutoUpdater::staticMetaObject;
        const QList<std::pair<QMetaMethod::MethodType, QByteArray>> expected{
            {QMetaMethod::Signal, "procStateChanged(AutoUpdater::ProcessState)"},
            {QMetaMethod::Signal, "hasUpdateChanged(bool)"},
            {QMetaMethod::Slot, "setHasUpdate(bool)"},
            {QMetaMethod::Method, "checkUpdate(CheckOptions)"},
            {QMetaMethod::Method, "checkUpdate()"},
            {QMetaMethod::Method, "startMaintenanceTool(LaunchOptions)"},
            {QMetaMethod::Method, "startMaintenanceTool()"},
            {QMetaMethod::Method, "createCheckOptions()"},
            {QMetaMethod::Method, "createLaunchOptions()"},
        };
        // Counting from methodOffset() leaves out what QObject brings along. An added, removed or
        // moved signal, slot or invokable fails here, since code calling by index would then reach
        // another method.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            const QMetaMethod method = meta.method(meta.methodOffset() + i);
            QCOMPARE(method.methodType(), expected.at(i).first);
            QCOMPARE(method.methodSignature(), expected.at(i).second);
        }
        // Offset 2 is setHasUpdate(bool), the third entry above.
        QCOMPARE(meta.method(meta.methodOffset() + 2).access(), QMetaMethod::Private);
        QCOMPARE(QByteArray(meta.property(meta.propertyOffset() + 2).name()), QByteArray("updateDetails"));
        QVERIFY(meta.property(meta.propertyOffset() + 2).isConstant());
        // fromName() finds only types registered under exactly that spelling, and gives an invalid
        // type otherwise.
        QCOMPARE(QMetaType::fromName("QList<SoftwareUpdateDetail>"), QMetaType::fromType<QList<SoftwareUpdateDetail>>());
        QCOMPARE(QMetaType::fromName("LaunchOptions"), QMetaType::fromType<LaunchOptions>());
        QCOMPARE(QMetaType::fromName("CheckOptions"), QMetaType::fromType<CheckOptions>());
    }
};

TV_TEST_MAIN(TestAutoUpdater)
#include "tst_autoupdater.moc"
