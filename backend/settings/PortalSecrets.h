#pragma once

#include "backend/settings/PortalSecretsGadget.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

// The portal tokens the cloud sign-in holds, keeps between runs and hands to
// the cloud backend. Nothing but a record: the sign-in decides what the
// values mean.
struct PortalSecrets {
    QString accessToken; // with its "Bearer " prefix, as the backend sends it
    QDateTime expiresAt; // UTC; invalid when the portal gave no lifetime
    QString refreshToken;

    friend bool operator==(const PortalSecrets &, const PortalSecrets &) = default;
};

Q_DECLARE_METATYPE(PortalSecrets)

inline PortalSecretsGadget toGadget(const PortalSecrets &secrets)
{
    return PortalSecretsGadget{secrets.accessToken, secrets.expiresAt, secrets.refreshToken};
}

inline PortalSecrets fromGadget(const PortalSecretsGadget &gadget)
{
    return PortalSecrets{gadget.accessToken, gadget.expiresAt, gadget.refreshToken};
}
