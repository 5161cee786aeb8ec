#include "backend/db/DbStatus.h"

#include <QPointer>

#include "backend/db/BackendLog.h"
#include "backend/db/Db.h"

#include <QCoreApplication>
#include <QThread>

namespace db {

std::unique_ptr<DbStatus> currentDbStatus;

DbStatus::DbStatus(QObject *parent)
    : QObject(parent)
{
    reset();
}

void DbStatus::setDbVersion(int version)
{
    m_dbVersion = version;
    Q_EMIT dbVersionChanged();
}

void DbStatus::setDbAuthorized(bool authorized)
{
    m_dbAuthorized = authorized;
    Q_EMIT dbAuthorizedChanged();
}

void DbStatus::setDbAuthorizationMessage(const QString &message)
{
    m_dbAuthorizationMessage = message;
    Q_EMIT dbAuthorizationMessagedChanged();
}

void DbStatus::reset()
{
    set(0, false, QString());
}

void DbStatus::set(int version, bool authorized, const QString &message)
{
    setDbVersion(version);
    setDbAuthorized(authorized);
    setDbAuthorizationMessage(message);
}

QCoro::Task<bool> DbStatus::checkVersionCo()
{
    // Nothing to ask before a backend exists; say so rather than crash.
    if (!currentDb) {
        qCWarning(lcBackend).noquote() << "checkVersionCo" << "no backend installed";
        co_return false;
    }
    // The status object may go (the controller's teardown) while the
    // backend still answers.
    QPointer<DbStatus> self(this);
    const bool authorized = co_await currentDb->authorize(Cancel::fresh());
    if (!self)
        co_return authorized;
    qCDebug(lcBackend).noquote() << "checkVersionCo" << "dbAuthorized:" << authorized
                                 << "dbAuthorizationMessage:" << m_dbAuthorizationMessage;
    co_return authorized;
}

QCoro::QmlTask DbStatus::checkVersion()
{
    reset();
    return checkVersionCo();
}

void DbStatus::applyFromBackend(int version, const QString &message, bool authorized)
{
    auto apply = [version, message, authorized] {
        if (!currentDbStatus)
            return;
        currentDbStatus->setDbVersion(version);
        currentDbStatus->setDbAuthorizationMessage(message);
        currentDbStatus->setDbAuthorized(authorized);
    };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        apply();
    else
        QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

} // namespace db
