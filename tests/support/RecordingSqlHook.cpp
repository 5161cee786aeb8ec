/*
 * Hands each connection string and statement back unchanged, records the statements under a mutex,
 * and pauses a preparing thread with two semaphores: m_held tells the test that it has stopped,
 * m_released lets it go on.
 */
#include "tests/support/RecordingSqlHook.h"

#include <QSqlDatabase>

namespace tvtest {

QString RecordingSqlHook::connectionString(const QString &connectionString) const
{
    return connectionString;
}

QString RecordingSqlHook::statement(const QString &statement) const
{
    bool hold = false;
    {
        const QMutexLocker lock(&m_mutex);
        m_statements << statement;
        // Adds all names at each statement: three statements with two connections give six
        // entries.
        m_connections << QSqlDatabase::connectionNames();
        hold = !m_holdOn.isEmpty() && statement.contains(m_holdOn);
    }
    // Waits outside the mutex, so that the test can still read the lists meanwhile.
    if (hold) {
        m_held.release();
        m_released.acquire();
    }
    return statement;
}

QStringList RecordingSqlHook::statements() const
{
    const QMutexLocker lock(&m_mutex);
    return m_statements;
}

QStringList RecordingSqlHook::connections() const
{
    const QMutexLocker lock(&m_mutex);
    return m_connections;
}

void RecordingSqlHook::reset(const QString &holdOn)
{
    const QMutexLocker lock(&m_mutex);
    m_statements.clear();
    m_connections.clear();
    m_holdOn = holdOn;
}

bool RecordingSqlHook::waitUntilHeld()
{
    return m_held.tryAcquire(1, 60000);
}

void RecordingSqlHook::release()
{
    m_released.release();
}

} // namespace tvtest
