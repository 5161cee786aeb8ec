#pragma once

#include <QObject>
#include <QString>

namespace tvtest {

// Stands in for the program's Logger as QML sees it (the context object
// "Logger"): a test emits the lines itself.
class FakeLogger : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void newMessageLogged(const QString &message);
};

} // namespace tvtest
