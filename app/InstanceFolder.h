#pragma once

#include <QString>
#include <QStringView>

#include <expected>
#include <memory>

class KDSingleApplication;

// Where one install's instance lives: its key, the private folder its lock
// and sockets are in, and the names of what lies beside the lock.

// The longest path of a local socket that can be listened on: the address
// holds 108 bytes, and Qt refuses a path of 107 bytes already.
inline constexpr qsizetype socketPathLimit = 106;

// The instance key of an executable: its complete base name, "_" and the
// first 8 hex digits of the SHA-1 of its lower-cased canonical path (the
// absolute path for a file that does not exist). Copies in different
// folders get different keys.
QString instanceKey(const QString &executablePath);
// The key of the running program's install: that of the file the start was
// launched as (launchedPath()), which names the install even once the file
// is elsewhere. An update helper moves the install folder aside while a
// start launched from it may be on its way; the running file's own path
// would then name the folder aside, and make a key of its own.
QString instanceKey();
// The file the program was launched as: the command's first argument, found
// as the system found it (in PATH when it names no folder) and made absolute
// from the folder the start began in; the running file's path when there is
// no such argument. A file in a folder the update helper moved aside (the
// folder a relative command began in, say) is named in the install.
QString launchedPath();

// The name under which a key's lock and sockets live in a folder: the key,
// its base name cut as far as needed for every socket's path to stay within
// socketPathLimit (the hash after the last "_" stays whole and keeps copies
// apart). Empty when not even the hash fits.
QString instanceName(const QString &folder, const QString &key);

// The folder a key's lock and sockets live in: the user's runtime folder
// ($XDG_RUNTIME_DIR) when it is a folder of this user's alone and the key
// has a name there; else a folder of the user's own in the temporary
// folder, "tolvane-<uid>", made and kept 0700. A session started by su, or
// over ssh without a login manager, has no runtime folder, and the home
// folder may lie too deep for a socket's path; a temporary folder too deep
// for the key's sockets under any of the names below gives way to /tmp.
// Any local user may make that name first, so one that is a link, a file or
// another user's is passed over for "tolvane-<uid>-1" and so on (16 names);
// every start of this user walks the same names. Names taken when the first
// instance started may have been let go since, so a start first looks for
// an instance of its session listening under every name that is a private
// folder of the user's own, and takes the folder it finds one in. Another
// local user can then neither hold the lock (and so keep the program from
// starting), answer in the first instance's place, nor make a second
// instance run. Never the shared temporary folder itself; when no such
// folder can be had, why not, in words for the user.
std::expected<QString, QString> instanceFolder(const QString &key);

// The name of something that belongs to a name's lock in its folder (the
// socket the first instance answers on, a mark beside the lock): `role`,
// "-" and a hash of the library's own name for the lock, so that every
// session's and every name's are apart.
QString besideLockName(QStringView role, const QString &name);
// The socket on which the first instance answers later ones.
QString raiseSocketName(const QString &name);

// The library's lock of `name`, taken in `folder`, not in the temporary
// folder that every user shares: the library takes its folder from TMPDIR,
// which is pointed there while the lock is taken, and put back at once.
std::unique_ptr<KDSingleApplication> lockInstance(const QString &folder, const QString &name);
