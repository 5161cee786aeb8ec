/*
 * Holds the outcome of the backend's authorisation check and signals it to listeners. A check asks
 * currentDb to authorise and returns its verdict, while the stored values arrive separately,
 * through the setters or, from another thread, through applyFromBackend.
 */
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

void DbStatus::setDbAuthorizationDetail(const QString &detail)
{
    // Unlike the other three setters, this one stays silent when the value is unchanged.
    if (detail == m_dbAuthorizationDetail)
        return;
    m_dbAuthorizationDetail = detail;
    Q_EMIT dbAuthorizationDetailChanged();
}

void DbStatus::reset()
{
    set(0, false, QString());
}

void DbStatus::set(int version, bool authorized, const QString &message, const QString &detail)
{
    setDbVersion(version);
    setDbAuthorized(authorized);
    // Before the message, so that whoever reacts to the message finds its
    // cause already there.
    setDbAuthorizationDetail(detail);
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
    // The token is made here and not kept, so this object has no way to cancel the check later.
    const bool authorized = co_await currentDb->authorize(Cancel::fresh());
    if (!self)
        co_return authorized;
    qCDebug(lcBackend).noquote() << "checkVersionCo" << "dbAuthorized:" << authorized
                                 << "dbAuthorizationMessage:" << m_dbAuthorizationMessage;
    co_return authorized;
}

QCoro::QmlTask DbStatus::checkVersion()
{
    // Clears the previous outcome first, so that a listener does not take it for the result of the
    // new check.
    reset();
    return checkVersionCo();
}

void DbStatus::applyFromBackend(int version, const QString &message, bool authorized, const QString &detail)
{
    // Captures copies because the call may run after the caller's arguments are gone.
    // currentDbStatus is tested inside, at delivery, since it may have been reset in the meantime.
    auto apply = [version, message, authorized, detail] {
        if (!currentDbStatus)
            return;
        currentDbStatus->setDbVersion(version);
        currentDbStatus->setDbAuthorizationDetail(detail);
        currentDbStatus->setDbAuthorizationMessage(message);
        currentDbStatus->setDbAuthorized(authorized);
    };
    QCoreApplication *app = QCoreApplication::instance();
    // On the application's own thread, or with no application object to post to, the values are
    // applied before this function returns.
    if (!app || QThread::currentThread() == app->thread())
        apply();
    else
        QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

} // namespace db
