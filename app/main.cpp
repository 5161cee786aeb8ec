#include "app/AutoStart.h"
#include "app/Client.h"
#include "app/Logger.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/StartupTrace.h"
#include "app/UnixSignalHandler.h"
#include "integration/handler/IntegrationHandler.h"
#ifdef TV_QML_MODULE
#include "qml/TvQmlModule.h"
#endif
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "resources/ApplicationFonts.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"
#include "toolbox/Utilities/UtilitiesModule.h"
#include "toolbox/vpk/ApplicationUpdater.h"
#include "toolbox/vpk/StartupUpdater.h"
#include "toolbox/vpk/VpkLog.h"
#include "tvversion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoro/QCoroQml>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How long a later start waits for an instance that is ending to let go of
// its lock: its teardown takes moments, more on a loaded machine.
constexpr std::chrono::milliseconds endingInstanceWait = 30s;

} // namespace

int main(int argc, char *argv[])
{
#ifdef TV_STARTUP_TRACE
    enableStartupTrace();
#endif
    vpk::runVelopackApp();

    // Every log line takes this shape unless the user asks for another one.
    if (!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qputenv("QT_MESSAGE_PATTERN", "%{time h:mm:ss ap} | %{category} | %{type} | %{message}");

    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tv::applicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(tv::applicationVersion));
    QApplication::setOrganizationDomain(QString::fromLatin1(tv::organisationDomain));
    QApplication::setOrganizationName(QString::fromLatin1(tv::organisationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(tv::applicationName));
    // The program shows no icon of a desktop theme, yet Qt Quick Controls
    // asks the theme for an icon (of no name) for each control it makes; on
    // a Linux desktop each question looks through every folder of the
    // installed themes, which came to a hundred thousand file look-ups and
    // most of a second before the page showed. Icon themes are looked for in
    // the program's resources only, as on Windows.
    QIcon::setThemeSearchPaths({u":/icons"_s});
    QApplication::setWindowIcon(QIcon(u":/images/icon.ico"_s));

    auto parser = std::make_unique<QCommandLineParser>();
    const QCommandLineOption minimizedOption(u"minimized"_s, u"Starts the application in a minimized state"_s);
    const QCommandLineOption updateOption({u"u"_s, u"update"_s}, u"Starts the update process automatically"_s);
    const QCommandLineOption diskCacheOption(u"qml-disable-disk-cache"_s, u"Turn off QML disk caching"_s);
    parser->addOption(minimizedOption);
    parser->addOption(updateOption);
    parser->addOption(diskCacheOption);
    parser->addHelpOption();
    parser->addVersionOption();
    parser->process(*app);
    const bool minimized = parser->isSet(minimizedOption);

    // Enciphered settings written under a key other than the configured one
    // would read as empty later on: better not to start at all.
    if (const auto secrets = cipher::loadSecrets(); !secrets) {
        qCritical().noquote() << secrets.error() << "Tolvane Integration does not start until it is mended.";
        return 1;
    }

    // One instance per executable file, decided before anything else: a
    // later start only brings the running window forward and ends. It looks
    // for no update (the running instance does that) and so never waits on
    // the feed or on an error box about it.
    auto singleApplication = std::make_unique<SingleInstance>(instanceKey());
    // The lock never goes where every local user may hold it or answer in
    // the first instance's place; with no folder of the user's own to put it
    // in, the program says why and does not start rather than run twice on
    // one set of settings.
    if (!singleApplication->hasFolder()) {
        reportNoInstanceFolder(singleApplication->folderError());
        singleApplication.reset();
        parser.reset();
        app.reset();
        return 1;
    }
    if (!singleApplication->isPrimaryInstance()) {
        qInfo("Application already running! Bye bye [ ± _ ± ]");
        const SingleInstance::Raise raise = singleApplication->raiseFirstInstance();
        const bool raised = raise == SingleInstance::Raise::Raised;
        const bool ending = raise == SingleInstance::Raise::Ending;
        // A first instance on its way out has nothing left to raise: this
        // start waits for it to let go of the lock (its teardown takes
        // moments) and runs in its place, as it does when the lock was let
        // go while it asked.
        if (ending)
            qInfo("The running instance is ending: this start waits for it and runs in its place");
        if (raised || !singleApplication->takeOver(ending ? endingInstanceWait : 0ms)) {
            if (!raised)
                reportUnreachableInstance();
            singleApplication.reset();
            parser.reset();
            app.reset();
            return raised ? 0 : 1;
        }
    }

    auto settings = tv::settings::open();
    auto startupUpdater = std::make_unique<vpk::StartupUpdater>(
        settings->value(QLatin1StringView(vpk::feedLocationKey), QString::fromLatin1(vpk::defaultFeedLocation)).toString());
    startupUpdater->setFlags(startupUpdateFlags(minimized, parser->isSet(updateOption)));
    startupUpdater->setRestartArguments(QCoreApplication::arguments());
    startupTrace(u"start-up update flags 0x%1"_s.arg(startupUpdater->flags(), 2, 16, QChar(u'0')));
    // Why an update failed here with no box to say so; the log file, begun
    // further down, is told.
    QString updateFailure;
    if (startupUpdater->checkAndUpdate()) {
        // This run only serves the update; the updater ends it. It keeps the
        // instance lock meanwhile, so no other start runs the program that
        // is about to be replaced.
        const int code = QApplication::exec();
        // Such a failure applied nothing: rather than leave a start at logon
        // or a relaunch with no program at all, the installed version starts
        // as it would without an update, and its periodic check tries again.
        updateFailure = startupUpdater->unreportedFailure();
        if (updateFailure.isEmpty()) {
            startupUpdater.reset();
            singleApplication.reset();
            parser.reset();
            app.reset();
            return code;
        }
    }
    startupUpdater.reset();
    // Once the program is asked to end, nothing brings its window forward
    // any more: a later start is told so rather than counted as raised, and
    // takes this one's place once it has let go of its lock. This runs
    // before the other handlers of the signal, whatever they wait for.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [&singleApplication] {
        if (singleApplication)
            singleApplication->stopAnswering();
    });

    if (settings->value(u"qmlDisableDiskCache"_s, false).toBool() || parser->isSet(diskCacheOption))
        qputenv("QML_DISABLE_DISK_CACHE", "1");
    settings.reset();
    startupTrace(u"QML_DISABLE_DISK_CACHE=%1"_s.arg(qEnvironmentVariable("QML_DISABLE_DISK_CACHE")));

    if (qEnvironmentVariableIsSet("VELOPACK_FIRSTRUN") || qEnvironmentVariableIsSet("VELOPACK_RESTART"))
        setAutoStart(true, {u"--minimized"_s, u"--update"_s});

    auto signalHandler = std::make_unique<UnixSignalHandler>();

    loadApplicationFonts();

    // Keeps both modules in the program; their registration runs on import.
    [[maybe_unused]] volatile auto utilitiesModule = &qml_register_types_OstrelToolbox_Utilities;
    [[maybe_unused]] volatile auto autoUpdatingModule = &qml_register_types_OstrelToolbox_AutoUpdating;
#ifdef TV_QML_MODULE
    linkTvQmlModule();
#endif

    auto engine = std::make_unique<QQmlApplicationEngine>();
    // A page still being made in the background when the loop ends is
    // finished first: the engine must not be torn down under it. The
    // controller goes before the engine, and with it the objects the page's
    // bindings read; what they then report is teardown, not a fault, and
    // stays out of the log. This runs before the logger's own handler, so
    // "Application Exit" is the last line of the log.
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, engine.get(), [engine = engine.get()] {
        if (QQmlIncubationController *controller = engine->incubationController()) {
            while (controller->incubatingObjectCount() > 0)
                controller->incubateFor(100);
        }
        engine->setOutputWarningsToStandardError(false);
    });

    // The log folder follows from the names above, so the logger comes after them.
    Logger::setInstance(std::make_unique<Logger>(engine.get()));
    Logger *logger = Logger::instance();
    logger->write(u"Application Launch ( Version %1 )"_s.arg(QApplication::applicationVersion()));
    if (!updateFailure.isEmpty())
        qCWarning(lcVpk).noquote() << "The update at start-up failed:" << updateFailure;
    QObject::connect(app.get(), &QCoreApplication::aboutToQuit, logger, &Logger::quit);

    // The partners are tried once the window shows its page (below).
    auto *client = new Client(engine.get(), nullptr, IntegrationHandler::IntegrationSetUp::Later);
    static_cast<void>(client->initialise());

    vpk::ApplicationUpdater *updateBackend = createApplicationUpdater();
    auto *autoUpdater = new AutoUpdater(updateBackend, client);
    autoUpdaterInstance = autoUpdater;
    autoUpdater->setStartupUpdateFailed(!updateFailure.isEmpty());
    startAutoUpdateTimer(autoUpdater);

    QCoro::Qml::registerTypes();

    if (minimized)
        engine->setInitialProperties({{u"visible"_s, false}});

    const QUrl mainDocument(u"qrc:/main.qml"_s);
    QObject::connect(
        engine.get(), &QQmlApplicationEngine::objectCreated, app.get(),
        [mainDocument](QObject *object, const QUrl &url) {
            startupTrace(u"main document created: %1"_s.arg(object ? u"yes"_s : u"no"_s));
            if (url != mainDocument)
                return;
            if (!object)
                QCoreApplication::exit(-1);
            else
                vpk::reportStarted();
        },
        Qt::QueuedConnection);
    engine->load(mainDocument);
    traceFrames(engine.get());
    // Some partners are tried over the network or a database driver, on this
    // thread, and may take long to answer: the window shows its page first.
    afterPageShown(engine.get(), [] {
        startupTrace(u"setting up the integrations"_s);
        if (currentIntegrationHandler)
            currentIntegrationHandler->setUpIntegrations();
    });

    // Later starts were answered from the first moment, and what they asked
    // for was kept until there is a window to act on it: a click on the
    // icon while the look for an update at start-up held things up brings
    // the window forward now, also after --minimized.
    const auto answerLaterStarts = [&singleApplication, engine = QPointer(engine.get())] {
        QObject::connect(singleApplication.get(), &SingleInstance::messageReceived, engine.data(),
                         [engine](const QByteArray &message) { handleInstanceMessage(engine.data(), message); });
        singleApplication->deliverMessages();
    };
    answerLaterStarts();
    // An update launched from the window starts the program again and
    // ends this one; the new process must find no running instance, so this
    // one lets go of the lock first (and takes it back should the start
    // fail). The updater goes with the controller, before these locals.
    updateBackend->setRestartHandover([&singleApplication] { singleApplication.reset(); },
                                      [&singleApplication, answerLaterStarts] {
                                          singleApplication = std::make_unique<SingleInstance>(instanceKey());
                                          if (singleApplication->isPrimaryInstance())
                                              answerLaterStarts();
                                      });

    const int code = QApplication::exec();

    delete client;
    startupTrace(u"deleted Client"_s);
    engine.reset();
    startupTrace(u"deleted engine"_s);
    singleApplication.reset();
    startupTrace(u"deleted single-instance object"_s);
    signalHandler.reset();
    parser.reset();
    startupTrace(u"deleted parser"_s);
    app.reset();
    startupTrace(u"deleted application"_s);
    return code;
}
