#pragma once

#include <QString>

#include <future>
#include <memory>
#include <optional>

class Client;
class QApplication;
class QCommandLineParser;
class QQmlApplicationEngine;
class QSettings;
class SingleInstance;
class UnixSignalHandler;

namespace vpk {
class ApplicationUpdater;
}

// One start of the program, from its command line to its teardown, in the
// stages a start goes through: the instance (a later start hands over to
// the running one and ends), the update at start-up (which may end the
// start, the updated program taking its place), and the window, which later
// starts then bring forward. Each stage that can end the start gives the
// exit code when it does; run() goes from one to the next.
//
// Everything runs on the main thread. The parts live until this object
// goes, and go in a fixed order: the controller, the engine, the instance,
// the signal handler, the command line and last the application. What a
// later start may rely on is SingleInstance's rule.
class Program
{
public:
    // Makes the application and reads the command line; --help and
    // --version print and end the process here.
    Program(int &argc, char **argv);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Runs the start to its end; the process's exit code.
    int run();

private:
    // The enciphered settings must be readable under the configured key:
    // written under another one, they would read as empty later on.
    std::optional<int> checkSecrets();
    // Takes the instance lock; a start that finds another instance raises
    // it instead (see raiseRunningInstance). Without a folder of the user's
    // own for the lock, the start says why and ends.
    std::optional<int> takeInstance();
    // A later start: asks the running instance to come forward and ends
    // once it has, or takes the place of one that is ending (or raises
    // another start that took it first, and ends), or waits for the program
    // that an update puts in its place and raises that, or ends with an
    // instance its user ended meanwhile, or says that it does not answer and
    // ends. Started in the place of an instance that handed over to it and
    // does not end in time, it ends that one and runs. Only a start that
    // ends says goodbye.
    std::optional<int> raiseRunningInstance();
    // Looks for an update before anything else is made and applies one
    // found; the start then ends, unless the update failed where no box
    // could say so and the installed version runs.
    std::optional<int> updateAtStartUp();
    // Starts loading the fonts, which makeWindow waits for.
    void loadFonts();
    // What the window needs around it, in this order.
    // Once the program is asked to end, later starts are told so.
    void hookQuit();
    // QML's disk cache as the setting or the command line asks.
    void setDiskCache();
    // After an install or update, the start at logon.
    void registerStartAtLogon();
    void installSignalHandler();
    // The engine, the log, the controller and the updater, then the window's
    // document; the partners are tried once it shows its page.
    void makeWindow();
    // From now on later starts bring the window forward, the ones kept since
    // the start first.
    void answerLaterStarts();

    std::unique_ptr<QApplication> m_application;
    std::unique_ptr<QCommandLineParser> m_parser;
    bool m_minimized = false;
    bool m_update = false;
    bool m_noDiskCache = false;
    // From the update at start-up to the window.
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SingleInstance> m_instance;
    // Why the update at start-up failed, with no box to say so.
    QString m_updateFailure;
    // The update the look at start-up kept back, and why.
    QString m_keptBackUpdate;
    std::unique_ptr<UnixSignalHandler> m_signalHandler;
    // Loading on a thread of its own until the window is made.
    std::future<void> m_fonts;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // A child of no one: it goes before the engine.
    Client *m_client = nullptr;
    vpk::ApplicationUpdater *m_updateBackend = nullptr;
};
