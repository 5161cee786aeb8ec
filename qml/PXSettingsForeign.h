#pragma once

#include "backend/settings/PXSettings.h"

#include <QtQmlIntegration/qqmlintegration.h>

// The register server's settings as the module TvQml shows them: readable
// through Client.connectionSettings, never made by a document.
struct PXSettingsForeign
{
    Q_GADGET
    QML_FOREIGN(PXSettings)
    QML_NAMED_ELEMENT(PXSettings)
    QML_UNCREATABLE("n/a")
};
