#pragma once

#include <QCoreApplication>
#include <QMessageLogContext>
#include <QString>

namespace tvtest {

// For a fuzz target's LLVMFuzzerInitialize: the event loop's application,
// never destroyed, since Qt Network's globals go at exit after any static
// would and must find it still there; and no log output, which the code
// under test writes at every step and a fuzzing run does not want.
inline void startFuzzApplication(int *argc, char ***argv)
{
    static auto *application = new QCoreApplication(*argc, *argv);
    (void)application;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

} // namespace tvtest
