#pragma once

#include <QMetaType>
#include <QObject>

// How a launch of an update goes: fetch the update first, and whether the
// restarted program starts minimised.
struct LaunchOptions {
    Q_GADGET
    Q_PROPERTY(bool downloadBeforeLaunch MEMBER downloadBeforeLaunch FINAL)
    Q_PROPERTY(bool startMinimized MEMBER startMinimized FINAL)
public:
    bool downloadBeforeLaunch = false;
    bool startMinimized = false;
};
Q_DECLARE_METATYPE(LaunchOptions)
