#pragma once

#include <QString>

// Streams sourcePath through zlib's deflate into destinationPath in a single
// pass with a fixed amount of memory, whatever the size of the source.
//
// mode 1 writes gzip framing, mode 0 zlib framing; any other mode is refused.
// level is clamped to -1..9, where -1 is zlib's default level.
// An existing destination is replaced. Returns 0 on success and -1 on failure,
// in which case no destination file is left behind once it had been opened.
//
// Safe to call from several threads at once; it keeps no shared state.
int compressFile(const QString &sourcePath, const QString &destinationPath, int level, int mode);
