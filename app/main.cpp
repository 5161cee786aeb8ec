#include "app/Logger.h"
#include "app/UnixSignalHandler.h"
#include "backend/settings/StringCipher.h"
#include "tvversion.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    // Every log line takes this shape unless the user asks for another one.
    if (!qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN"))
        qputenv("QT_MESSAGE_PATTERN", "%{time h:mm:ss ap} | %{category} | %{type} | %{message}");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tv::applicationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(tv::applicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(tv::applicationVersion));
    QApplication::setOrganizationName(QString::fromLatin1(tv::organisationName));

    // Enciphered settings written under a key other than the configured one
    // would read as empty later on: better not to start at all.
    if (const auto secrets = cipher::loadSecrets(); !secrets) {
        qCritical().noquote() << secrets.error() << "Tolvane Integration does not start until it is mended.";
        return 1;
    }

    UnixSignalHandler signalHandler;

    QQmlApplicationEngine engine;

    // The log folder follows from the names above, so the logger comes after them.
    Logger::setInstance(std::make_unique<Logger>(&engine));
    Logger *logger = Logger::instance();
    logger->write(QStringLiteral("Application Launch ( Version %1 )").arg(QApplication::applicationVersion()));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, logger, &Logger::quit);

    return app.exec();
}
