#include "app/Program.h"

#include "app/AutoStart.h"
#include "app/Client.h"
#include "app/InstanceWindow.h"
#include "app/Logger.h"
#include "app/SingleInstance.h"
#include "app/SlicedIncubationController.h"
#include "app/Startup.h"
#include "app/StartupTrace.h"
#include "app/UnixSignalHandler.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/handler/IntegrationHandler.h"
#include "resources/ApplicationFonts.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"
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
#include <QSettings>

#include <chrono>
#include <future>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How long a later start waits for an instance that is ending to let go of
// its lock: its teardown takes moments, more on a loaded machine.
constexpr std::chrono::milliseconds endingInstanceWait = 30s;

} // namespace

Program::Program(int &argc, char **argv)
{
    // Every log line takes this shape unless the user asks for another one.
    if (!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qputenv("QT_MESSAGE_PATTERN", "%{time h:mm:ss ap} | %{category} | %{type} | %{message}");

    m_application = std::make_unique<QApplication>(argc, argv);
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

    m_parser = std::make_unique<QCommandLineParser>();
    const QCommandLineOption minimizedOption(u"minimized"_s, u"Starts the application in a minimized state"_s);
    const QCommandLineOption updateOption({u"u"_s, u"update"_s}, u"Starts the update process automatically"_s);
    const QCommandLineOption diskCacheOption(u"qml-disable-disk-cache"_s, u"Turn off QML disk caching"_s);
    m_parser->addOption(minimizedOption);
    m_parser->addOption(updateOption);
    m_parser->addOption(diskCacheOption);
    m_parser->addHelpOption();
    m_parser->addVersionOption();
    m_parser->process(*m_application);
    m_minimized = m_parser->isSet(minimizedOption);
    m_update = m_parser->isSet(updateOption);
    m_noDiskCache = m_parser->isSet(diskCacheOption);
}

Program::~Program()
{
    // The fonts load into the application's font database.
    if (m_fonts.valid())
        m_fonts.wait();
    m_settings.reset();
    if (m_client) {
        delete m_client;
        startupTrace(u"deleted Client"_s);
    }
    if (m_engine) {
        m_engine.reset();
        startupTrace(u"deleted engine"_s);
    }
    if (m_instance) {
        // A start from now on, and one still waiting for its raise, takes
        // this one's place once the lock is free.
        m_instance->stopAnswering();
        m_instance.reset();
        startupTrace(u"deleted single-instance object"_s);
    }
    m_signalHandler.reset();
    m_parser.reset();
    startupTrace(u"deleted parser"_s);
    m_application.reset();
    startupTrace(u"deleted application"_s);
}

int Program::run()
{
    if (const std::optional<int> code = checkSecrets())
        return *code;
    if (const std::optional<int> code = takeInstance())
        return *code;
    loadFonts();
    if (const std::optional<int> code = updateAtStartUp())
        return *code;
    hookQuit();
    setDiskCache();
    registerStartAtLogon();
    installSignalHandler();
    makeWindow();
    answerLaterStarts();
    return QApplication::exec();
}

std::optional<int> Program::checkSecrets()
{
    if (const auto secrets = cipher::loadSecrets(); !secrets) {
        qCritical().noquote() << secrets.error() << "Tolvane Integration does not start until it is mended.";
        return 1;
    }
    return std::nullopt;
}

std::optional<int> Program::takeInstance()
{
    // One instance per executable file, decided before anything else: a
    // later start only brings the running window forward and ends. It looks
    // for no update (the running instance does that) and so never waits on
    // the feed or on an error box about it.
    m_instance = std::make_unique<SingleInstance>(instanceKey(), defaultRaiseTimeout,
                                                  vpk::startedByUpdate() ? SingleInstance::Start::AfterUpdate
                                                                         : SingleInstance::Start::Plain);
    // The signal to end may come while the main thread is busy, long before
    // the event loop turns it into aboutToQuit and stopAnswering(); a later
    // start meanwhile must not be told that this instance comes forward.
    m_instance->setEndRequested(&UnixSignalHandler::hasReceivedSignal);
    // The lock never goes where every local user may hold it or answer in
    // the first instance's place; with no folder of the user's own to put it
    // in, the program says why and does not start rather than run twice on
    // one set of settings.
    if (!m_instance->hasFolder()) {
        reportNoInstanceFolder(m_instance->folderError());
        return 1;
    }
    if (!m_instance->isPrimaryInstance())
        return raiseRunningInstance();
    return std::nullopt;
}

std::optional<int> Program::raiseRunningInstance()
{
    // Where the raise's time-out begins: how long this start took to get
    // here depends on the machine, what follows on the running instance.
    startupTrace(u"asking the running instance to come forward"_s);
    const SingleInstance::Raise raise = m_instance->raiseFirstInstance();
    SingleInstance::TakeOver outcome = SingleInstance::TakeOver::Raised;
    switch (raise) {
    case SingleInstance::Raise::Raised:
        break;
    case SingleInstance::Raise::Declined:
        outcome = SingleInstance::TakeOver::Declined;
        break;
    case SingleInstance::Raise::Ending:
    case SingleInstance::Raise::Updating:
        // A first instance on its way out has nothing left to raise: this
        // start waits for it to let go of the lock (its teardown takes
        // moments) and runs in its place, or raises another start that got
        // there first. One that handed over to an update leaves the lock to
        // the updated program, which this start then raises.
        outcome = m_instance->takeOver(endingInstanceWait, raise);
        break;
    case SingleInstance::Raise::Unanswered:
        // The lock may have been let go while this start asked.
        outcome = m_instance->takeOver(0ms);
        break;
    }
    // The instance that handed over to this program stalls on its way out:
    // this program ends it, and takes the lock it lets go.
    if (outcome == SingleInstance::TakeOver::Overdue)
        outcome = m_instance->endPredecessor() ? m_instance->takeOver(0ms) : SingleInstance::TakeOver::Held;
    if (outcome == SingleInstance::TakeOver::Taken)
        return std::nullopt;
    if (outcome == SingleInstance::TakeOver::Held)
        reportUnreachableInstance();
    if (outcome == SingleInstance::TakeOver::Declined)
        qInfo("The running instance was ended by its user while this start waited: this start ends as well");
    // Only a start that ends says goodbye; one that takes the place of an
    // ending instance runs.
    qInfo("Application already running! Bye bye [ ± _ ± ]");
    return outcome == SingleInstance::TakeOver::Held ? 1 : 0;
}

std::optional<int> Program::updateAtStartUp()
{
    m_settings = tv::settings::open();
    vpk::StartupUpdater updater(
        m_settings->value(QLatin1StringView(vpk::feedLocationKey), QString::fromLatin1(vpk::defaultFeedLocation))
            .toString());
    updater.setFlags(startupUpdateFlags(m_minimized, m_update));
    startupTrace(u"start-up update flags 0x%1"_s.arg(updater.flags(), 2, 16, QChar(u'0')));
    // A run that looks for an update and finds one only serves the update;
    // the updater ends it. It keeps the instance lock meanwhile, so no other
    // start runs the program that is about to be replaced.
    const std::optional<int> code = runStartupUpdate(updater, *m_instance);
    m_keptBackUpdate = updater.keptBack();
    if (!code)
        return std::nullopt;
    // A failure that no box told of applied nothing: rather than leave a
    // start at logon or a relaunch with no program at all, the installed
    // version starts as it would without an update, and its periodic check
    // tries again. The log file, begun with the window, is told why.
    m_updateFailure = updater.unreportedFailure();
    if (!m_updateFailure.isEmpty())
        return std::nullopt;
    return code;
}

void Program::hookQuit()
{
    // Once the program is asked to end, nothing brings its window forward
    // any more: a later start is told so rather than counted as raised, and
    // takes this one's place once it has let go of its lock. This runs
    // before the other handlers of the signal, whatever they wait for.
    QObject::connect(m_application.get(), &QCoreApplication::aboutToQuit, m_application.get(), [this] {
        if (m_instance)
            m_instance->stopAnswering();
    });
}

void Program::setDiskCache()
{
    if (m_settings->value(u"qmlDisableDiskCache"_s, false).toBool() || m_noDiskCache)
        qputenv("QML_DISABLE_DISK_CACHE", "1");
    m_settings.reset();
    startupTrace(u"QML_DISABLE_DISK_CACHE=%1"_s.arg(qEnvironmentVariable("QML_DISABLE_DISK_CACHE")));
}

void Program::registerStartAtLogon()
{
    if (qEnvironmentVariableIsSet("VELOPACK_FIRSTRUN") || qEnvironmentVariableIsSet("VELOPACK_RESTART"))
        setAutoStart(true, {u"--minimized"_s, u"--update"_s});
}

void Program::installSignalHandler()
{
    m_signalHandler = std::make_unique<UnixSignalHandler>();
}

void Program::loadFonts()
{
    // The font database may be used from any thread: the fonts load while
    // the main thread looks for an update and makes the engine.
    m_fonts = std::async(std::launch::async, [] { loadApplicationFonts(); });
}

void Program::makeWindow()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // The page is made in the background once the window is loaded; on the
    // main thread it takes slices of one frame each, back to back.
    m_engine->setIncubationController(new SlicedIncubationController(16ms, m_engine.get()));
    // A page still being made in the background when the loop ends is
    // finished first: the engine must not be torn down under it. The
    // controller goes before the engine, and with it the objects the page's
    // bindings read; what they then report is teardown, not a fault, and
    // stays out of the log. This runs before the logger's own handler, so
    // "Application Exit" is the last line of the log.
    QObject::connect(m_application.get(), &QCoreApplication::aboutToQuit, m_engine.get(),
                     [engine = m_engine.get()] {
                         if (QQmlIncubationController *controller = engine->incubationController()) {
                             while (controller->incubatingObjectCount() > 0)
                                 controller->incubateFor(100);
                         }
                         engine->setOutputWarningsToStandardError(false);
                     });

    // The logger takes over the message handler, which must not happen while
    // another thread logs (a font that does not load).
    m_fonts.wait();
    // The log folder follows from the names above, so the logger comes after them.
    Logger::setInstance(std::make_unique<Logger>(m_engine.get()));
    Logger *logger = Logger::instance();
    logger->write(u"Application Launch ( Version %1 )"_s.arg(QApplication::applicationVersion()));
    if (!m_updateFailure.isEmpty())
        qCWarning(lcVpk).noquote() << "The update at start-up failed:" << m_updateFailure;
    const QString whyRestored = vpk::takeWhyRestored();
    if (!whyRestored.isEmpty())
        qCWarning(lcVpk).noquote() << "The update was not applied, and this version started again:" << whyRestored;
    if (!m_keptBackUpdate.isEmpty())
        qCWarning(lcVpk).noquote() << m_keptBackUpdate;
    QObject::connect(m_application.get(), &QCoreApplication::aboutToQuit, logger, &Logger::quit);

    // The partners are tried once the window shows its page (below).
    m_client = new Client(m_engine.get(), nullptr, IntegrationHandler::IntegrationSetUp::Later);
    static_cast<void>(m_client->initialise());

    m_updateBackend = createApplicationUpdater();
    auto *autoUpdater = new AutoUpdater(m_updateBackend, m_client);
    autoUpdaterInstance = autoUpdater;
    // Started in the place of an update that did not take, the program
    // leaves the next look to the periodic one as well: a look at once would
    // take the update that just failed.
    autoUpdater->setStartupUpdateFailed(!m_updateFailure.isEmpty() || !whyRestored.isEmpty());
    autoUpdater->notice()->setText(m_keptBackUpdate);
    startAutoUpdateTimer(autoUpdater);

    QCoro::Qml::registerTypes();

    if (m_minimized)
        m_engine->setInitialProperties({{u"visible"_s, false}});

    const QUrl mainDocument(u"qrc:/main.qml"_s);
    QObject::connect(
        m_engine.get(), &QQmlApplicationEngine::objectCreated, m_application.get(),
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
    m_engine->load(mainDocument);
    traceFrames(m_engine.get());
    // Some partners are tried over the network or a database driver, on this
    // thread, and may take long to answer: the window shows its page first.
    afterPageShown(m_engine.get(), [] {
        startupTrace(u"setting up the integrations"_s);
        if (currentIntegrationHandler)
            currentIntegrationHandler->setUpIntegrations();
    });
}

void Program::answerLaterStarts()
{
    // Later starts were answered from the first moment, and what they asked
    // for was kept until there is a window to act on it: a click on the
    // icon while the look for an update at start-up held things up brings
    // the window forward now, also after --minimized.
    const auto deliver = [this] {
        QObject::connect(m_instance.get(), &SingleInstance::messageReceived, m_engine.get(),
                         [engine = QPointer(m_engine.get())](const QByteArray &message) {
                             handleInstanceMessage(engine.data(), message);
                         });
        m_instance->deliverMessages();
    };
    deliver();
    // An update launched from the window starts the program again to apply
    // it, and ends this one. The instance is handed over to that program as
    // to an updated one: it takes the lock once this one has let go of it
    // at its end, and a start meanwhile waits for it and raises it, rather
    // than run the version being replaced (beside this one, or in the place
    // the update's own start then finds taken). Should the start fail, this
    // one answers again. The updater goes with the controller, before the
    // instance.
    m_updateBackend->setRestartHandover([this] { m_instance->handOver(); },
                                        [this](qint64 successor) { m_instance->helperStarted(successor); },
                                        [this] { m_instance->resumeAnswering(); });
}
