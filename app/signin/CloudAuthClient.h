#pragma once

#include "app/signin/PortalOAuth.h"
#include "app/signin/TokenRequestError.h"
#include "backend/settings/PortalSecrets.h"
#include "backend/settings/PortalSecretsGadget.h"

#include <QCoro/QCoroQmlTask>
#include <QDateTime>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSettings>
#include <QString>

#include <functional>

// The portal sign-in as QML sees it: opens the portal's authorisation page in
// the browser, exchanges the code the user pastes, forgets the link, and
// tells through portalAuthorized whether a usable token is held. The current
// PortalOAuth is handed over by the controller whenever it makes one and is
// not owned here. Main thread only.
class CloudAuthClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool portalAuthorized READ portalAuthorized WRITE setPortalAuthorized NOTIFY portalAuthorizedChanged FINAL)

public:
    using Clock = std::function<QDateTime()>; // the current time, UTC

    explicit CloudAuthClient(QObject *parent = nullptr);

    bool portalAuthorized() const { return m_portalAuthorized; }
    void setPortalAuthorized(bool authorized);

    // Makes oauth (may be null) the current client; the previous one's
    // signals no longer reach this object. portalAuthorized is unchanged.
    void setPortalOAuth(PortalOAuth *oauth);
    PortalOAuth *portalOAuth() const { return m_portalOAuth; }

    // The handler of PortalOAuth::granted.
    void onGranted(const PortalSecrets &secrets, const TokenRequestError &error);

    // Tests drive time through this.
    void setClock(Clock clock);

Q_SIGNALS:
    void portalAuthorizedChanged();
    // After every exchange or refresh; errorCode is the TokenRequestError kind.
    void receivedResponse(const PortalSecretsGadget &secrets, int errorCode, const QString &errorText);
    void unlinked();

public Q_SLOTS:
    void onAuthorizeWithBrowserTriggered();

public:
    // Resolves to true when the code was exchanged for tokens; to false at
    // once when there is no OAuth client yet.
    Q_INVOKABLE QCoro::QmlTask requestAccessToken(const QString &code);
    // Drops the tokens locally; the portal is not told.
    Q_INVOKABLE void unlink();

private:
    QPointer<PortalOAuth> m_portalOAuth;
    bool m_portalAuthorized = false;
    QMetaObject::Connection m_browserConnection;
    QMetaObject::Connection m_grantedConnection;
    Clock m_clock;
};

// The portal tokens and the active backend type in the settings group
// "Integration_Authentication". The access and refresh tokens are kept
// enciphered with the settings cipher; values written in the clear by earlier
// versions are still read and are enciphered in place when read. The expiry
// (ISO 8601, empty when unknown) and the backend type stay plain.
void savePortalSecrets(QSettings &settings, const PortalSecrets &secrets);
PortalSecrets loadPortalSecrets(QSettings &settings);
// Removes the three token keys; the active backend type stays.
void clearPortalSecrets(QSettings &settings);
QString readActiveBackend(const QSettings &settings, const QString &fallback);
void writeActiveBackend(QSettings &settings, const QString &backendType);
// The local register server's stored address and port, deciphered; empty
// when missing or undecipherable (no default port here).
QPair<QString, QString> readLocalSqlAddress(const QSettings &settings);
