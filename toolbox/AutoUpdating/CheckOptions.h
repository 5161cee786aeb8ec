#pragma once

#include <QMetaType>
#include <QObject>

// How a look for updates goes on once it finds one. Default-built, it asks
// for the download.
struct CheckOptions {
    Q_GADGET
    Q_PROPERTY(bool downloadIfFound MEMBER downloadIfFound FINAL)
public:
    bool downloadIfFound = true;
};
Q_DECLARE_METATYPE(CheckOptions)
