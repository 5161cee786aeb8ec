// minimalwindow [--minimized]: the smallest Qt Quick Controls window drawn the
// way the program draws its own, to measure the program's start-up, idle and
// memory against (see startup.sh). It loads the program's fonts through the
// same call, takes the Material style from the program's own
// qtquickcontrols2.conf, and opens a window of the program's size;
// --minimized starts it hidden, as the program's option does.
#include "resources/ApplicationFonts.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    loadApplicationFonts();

    QQmlApplicationEngine engine;
    if (QCoreApplication::arguments().contains(u"--minimized"_s))
        engine.setInitialProperties({{u"visible"_s, false}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.loadFromModule("MinimalWindow", "Main");
    return QGuiApplication::exec();
}
