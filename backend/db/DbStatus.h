#pragma once

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

namespace db {

// What the agent knows about its register backend: the database version
// (0 while a check runs, -1 when there is no usable database), whether the
// backend accepts this agent, the message that explains it and, where the
// message is the backend's own summary of a failure, the underlying error
// (the driver's, say) that caused it. One instance, on the main thread; QML
// reads it as Client.database.
class DbStatus : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int dbVersion READ dbVersion WRITE setDbVersion NOTIFY dbVersionChanged)
    Q_PROPERTY(bool dbAuthorized READ dbAuthorized WRITE setDbAuthorized NOTIFY dbAuthorizedChanged)
    Q_PROPERTY(QString dbAuthorizationMessage READ dbAuthorizationMessage WRITE setDbAuthorizationMessage NOTIFY
                   dbAuthorizationMessagedChanged)
    Q_PROPERTY(QString dbAuthorizationDetail READ dbAuthorizationDetail NOTIFY dbAuthorizationDetailChanged)

public:
    explicit DbStatus(QObject *parent = nullptr);

    int dbVersion() const { return m_dbVersion; }
    bool dbAuthorized() const { return m_dbAuthorized; }
    QString dbAuthorizationMessage() const { return m_dbAuthorizationMessage; }
    QString dbAuthorizationDetail() const { return m_dbAuthorizationDetail; }

    // Each setter signals every time, also when the value is unchanged.
    void setDbVersion(int version);
    void setDbAuthorized(bool authorized);
    void setDbAuthorizationMessage(const QString &message);
    void setDbAuthorizationDetail(const QString &detail);

    void reset();
    void set(int version, bool authorized, const QString &message, const QString &detail = {});

    // Asks the active backend to authorise this agent; the backend writes
    // the values itself while it runs.
    QCoro::Task<bool> checkVersionCo();
    Q_INVOKABLE QCoro::QmlTask checkVersion();

    // For backends that work on another thread: applies version, detail,
    // message and authorisation, in that order, to the process-wide instance
    // on its own thread. From another thread the values are posted, and they
    // arrive before anything the same thread posts to the main thread
    // afterwards.
    static void applyFromBackend(int version, const QString &message, bool authorized, const QString &detail = {});

Q_SIGNALS:
    void dbVersionChanged();
    void dbAuthorizedChanged();
    void dbAuthorizationMessagedChanged();
    void dbAuthorizationDetailChanged();

private:
    int m_dbVersion = 0;
    bool m_dbAuthorized = false;
    QString m_dbAuthorizationMessage;
    QString m_dbAuthorizationDetail;
};

// The one status object; the application controller creates and resets it.
extern std::unique_ptr<DbStatus> currentDbStatus;

} // namespace db
