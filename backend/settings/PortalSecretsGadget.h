#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

// The portal tokens as QML carries them, for example into the controller's
// switch to the cloud backend. Same members, same order as the shell's
// PortalSecrets record.
class PortalSecretsGadget
{
    Q_GADGET
    Q_PROPERTY(QString accessToken MEMBER accessToken CONSTANT)
    Q_PROPERTY(QDateTime expiresAt MEMBER expiresAt CONSTANT)
    Q_PROPERTY(QString refreshToken MEMBER refreshToken CONSTANT)

public:
    QString accessToken; // with its "Bearer " prefix
    QDateTime expiresAt;
    QString refreshToken;

    friend bool operator==(const PortalSecretsGadget &, const PortalSecretsGadget &) = default;
};

Q_DECLARE_METATYPE(PortalSecretsGadget)

// Registered by name as soon as any part of the program that knows the type
// is linked in, so queued connections and QML find it.
inline const int portalSecretsGadgetMetaTypeId = qRegisterMetaType<PortalSecretsGadget>("PortalSecretsGadget");
