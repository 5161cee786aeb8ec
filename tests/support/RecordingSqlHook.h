#pragma once

#include "partners/dbframe/PartnerSqlHook.h"

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>

namespace tvtest {

// A partner SQL hook that changes nothing but sees every statement a
// partner prepares, with the connections that existed at that moment. It
// can also hold the statement that contains a given text until the test
// lets it go, so that the preparing thread stays inside its locks.
class RecordingSqlHook : public dbframe::PartnerSqlHook
{
public:
    QString connectionString(const QString &connectionString) const override;
    QString statement(const QString &statement) const override;

    QStringList statements() const;
    QStringList connections() const;
    // Forgets what was seen and holds, from now on, the statements that
    // contain `holdOn` (none when it is empty).
    void reset(const QString &holdOn = QString());
    // Waits up to 60 s until a statement is held.
    bool waitUntilHeld();
    // Lets one held statement go on.
    void release();

private:
    mutable QMutex m_mutex;
    mutable QStringList m_statements;
    mutable QStringList m_connections;
    QString m_holdOn;
    mutable QSemaphore m_held;
    mutable QSemaphore m_released;
};

} // namespace tvtest
