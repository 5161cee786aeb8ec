#include "tvversion.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(tv::applicationName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(tv::applicationName));
    QApplication::setApplicationVersion(QString::fromLatin1(tv::applicationVersion));
    QApplication::setOrganizationName(QString::fromLatin1(tv::organisationName));
    return app.exec();
}
