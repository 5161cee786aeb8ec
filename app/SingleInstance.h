#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class KDSingleApplication;
class QQmlApplicationEngine;

// One running instance per executable file: a later start of the same file
// asks the first one to come forward and ends.

// What a later instance sends to the first one.
inline constexpr char raiseMessage[] = "^RAISE\n\n";

// The instance key of an executable: its complete base name, "_" and the
// first 8 hex digits of the SHA-1 of its lower-cased canonical path (the
// absolute path for a file that does not exist). Copies in different
// folders get different keys.
QString instanceKey(const QString &executablePath);
// The key of the running executable.
QString instanceKey();

// The folder the single-instance lock and socket live in: the user's
// runtime folder ($XDG_RUNTIME_DIR) when it is a folder of this user's
// alone, else "instance" in the user's cache folder, made and kept 0700.
// Another local user can then neither hold the lock (and so keep the
// program from starting) nor answer in the first instance's place. Empty
// when neither can be had.
QString instanceFolder();

// One running instance per key. The library keeps its lock and socket in
// the temporary folder, which every user shares; this keeps them in
// instanceFolder() instead (the library takes its folder from TMPDIR, so
// that is pointed there while the lock is taken and while a message goes
// out, and put back at once).
class SingleInstance
{
public:
    explicit SingleInstance(const QString &key);
    ~SingleInstance();

    bool isPrimaryInstance() const;
    // A later instance asks the first one to come forward; false when the
    // first one does not answer (within 5 s).
    bool raiseFirstInstance();
    // The first instance hears the later ones' messages through it.
    KDSingleApplication *application() const { return m_application.get(); }

private:
    QString m_folder;
    std::unique_ptr<KDSingleApplication> m_application;
};

// What a later instance does when the first one holds the lock but does not
// answer (hung, or stopped in a debugger): it says so in the log and in a
// message box, so that the user is not left without a window and without a
// word. Returns once the box is closed.
void reportUnreachableInstance();

// Brings the engine's first window forward: restored from minimised, shown
// again when hidden. False when there is no engine or no window.
bool raiseMainWindow(QQmlApplicationEngine *engine);

// The first instance's answer to a message of a later one: raises the
// window, or logs the command it does not know.
void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message);
