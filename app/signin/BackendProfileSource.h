#pragma once

#include <QList>
#include <QSettings>
#include <QString>
#include <QUrl>

namespace px {

// Where the backend profiles come from and which group to pick, resolved
// from the settings store and the environment before the loader runs.
struct BackendProfileSource {
    QList<QUrl> urls;
    QString serverGroup;

    // The configuration service's two addresses, production first.
    static QString builtInAddresses();

    // The address list is the setting "pxBackendProfiles" when the store has
    // the key (even empty), else TV_PX_BACKEND_PROFILES when set (even to
    // nothing), else the built-in list; the group is "pxServerGroup", else
    // TV_PX_SERVER_GROUP, else "production". Entries that are not valid
    // addresses are logged and kept: they fail like any unreachable one.
    static BackendProfileSource resolve(const QSettings &settings);

    // "a|b|c" in order, empty parts kept; blanks around a part are ignored,
    // an absolute path is a local file, a text without a scheme is HTTP.
    static QList<QUrl> parseAddresses(const QString &addresses);
};

} // namespace px
