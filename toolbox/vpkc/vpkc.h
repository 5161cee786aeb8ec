#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// The entry points of the update client library that this program calls.
// Where the library is not available (Linux), vpkc.cpp supplies them as a
// small layer of our own:
//
// - A feed is a folder, given as an absolute path, a file: URL or an https
//   address (certificates checked as for any other connection). It holds
//   "releases.json", one JSON object with the latest package:
//     {"packageId": "...", "version": "1.14.0", "fileName": "....tar.gz",
//      "size": 1234, "sha256": "<64 hex digits>"}
//   and the package file itself next to it. "size" may also be a decimal
//   text, for sizes a JSON number cannot hold exactly.
// - A check offers the feed's package whenever its version differs from the
//   running one (a lower version is offered as a downgrade).
// - A download stores the package under the user's cache folder
//   ("<cache>/packages/<fileName>"), and only once its size and SHA-256 match
//   the feed; nothing of a package that does not match is kept.
// - A package is a gzip-compressed ustar archive of the whole install folder
//   (see PackageArchive). Applying it replaces the running program's folder
//   and is done by the helper "tolvane-apply-update" installed next to the
//   program (see UpdateApplier), once the program has ended. The helper keeps
//   the previous install until the new program reports that it has started
//   (reportStarted); one that does not within a minute is rolled back, and
//   its package is not offered again until a newer one comes. An update the
//   helper could not apply for a reason outside the package (the program
//   slow to end, a folder it may not write, a copy spoiled on the way) is
//   offered again at a later look; the program is started again as it was
//   meanwhile. Where an update stands is kept in a journal that every start
//   reads first (vpkc_app_run), and that start finishes an update whose
//   helper is gone (see UpdateApplier for the whole rule).
// - Every failure leaves a text for vpkc_get_last_error, kept per thread.
extern "C" {

typedef struct vpkc_update_manager_t vpkc_update_manager_t;

typedef struct vpkc_asset_t {
    char *PackageId;
    char *Version;
    char *FileName;
    char *SHA256;
    uint64_t Size;
} vpkc_asset_t;

typedef struct vpkc_update_info_t {
    vpkc_asset_t TargetFullRelease;
    vpkc_asset_t *BaseRelease; // never given by this layer
    vpkc_asset_t **DeltasToTarget; // never given by this layer
    size_t DeltasToTargetCount;
    bool IsDowngrade;
} vpkc_update_info_t;

typedef void (*vpkc_progress_callback_t)(void *userData, size_t progress);

// Answers an installer or update hook invocation of the program (the
// library may end the process there); finishes an update left unfinished
// (undone: the program it puts back then runs in this process's place, with
// its arguments); otherwise returns at once, after one failed file open.
void vpkc_app_run(void *userData);

// Creates a manager for the feed at `urlOrPath` (UTF-8). Options and locator
// are not used and may be null. False, with a last error, for anything but a
// local folder or an https address.
bool vpkc_new_update_manager(const char *urlOrPath, void *options, void *locator,
                             vpkc_update_manager_t **manager);
void vpkc_free_update_manager(vpkc_update_manager_t *manager);

// 0 with `update` filled in when the feed offers another version, 1 when it
// offers the running one or one that is kept back (see keptBackUpdate), -1 on
// failure (last error set). A filled-in description is the caller's to free
// with vpkc_free_update_info.
int16_t vpkc_check_for_updates(vpkc_update_manager_t *manager, vpkc_update_info_t *update);
void vpkc_free_update_info(vpkc_update_info_t *update);

// Fetches and verifies the update's package into the cache, reporting
// percentages from 0 to 100 through `progress` (may be null) on the calling
// thread, or on another one (see setProgressFromOtherThread). False on any
// failure, with a last error.
bool vpkc_download_updates(vpkc_update_manager_t *manager, const vpkc_update_info_t *update,
                           vpkc_progress_callback_t progress, void *userData);

// Hands the downloaded package of `toApply` to the update helper and returns
// at once: the helper waits for this process to end (a minute at most), checks
// the package's SHA-256 once more before it unpacks anything, replaces the
// install folder with the package's contents (bounded, see PackageArchive)
// and, with `restart`, starts the program again with VELOPACK_RESTART=true
// (the program as it was, when the update cannot be applied).
// `restartArgs` is an argument vector as main() receives it, the program
// first: the program is started with the others. The helper never shows
// anything; `silent` is only recorded in its log. False, with a last error,
// when the package is not in the cache or the helper cannot be started; what
// the helper does afterwards goes to "<cache>/apply-update.log". Also false
// while another update is under way or left unfinished. A helper missing, or
// one this system cannot run, is recorded so that the update is kept back
// until its file changes; one whose start failed for a moment, so that a
// later look tries the update again.
bool vpkc_wait_exit_then_apply_updates(vpkc_update_manager_t *manager, const vpkc_asset_t *toApply, bool silent,
                                       bool restart, const char **restartArgs, size_t restartArgsCount);

// Copies the calling thread's last error text, NUL-terminated, into `buffer`
// (at most `length` bytes) and returns the size the whole text needs,
// terminator included. Called with a null buffer it only returns that size.
size_t vpkc_get_last_error(char *buffer, size_t length);
}

namespace vpkc {

// The version a check compares the feed with: the application's version
// unless one is set here (tests run as other versions). Empty restores it.
void setCurrentVersion(const char *version);

// Where applying an update acts; an empty or zero member keeps the default.
// Tests apply to a folder and wait for a process of their own.
struct ApplyTarget {
    std::string helper; // default: "tolvane-apply-update" in the program's folder
    std::string installFolder; // default: the program's folder
    std::string program; // started again; default: the running program
    int64_t processId = 0; // waited for; default: this process
    int exitTimeoutMs = 0; // default: 60000
    int startTimeoutMs = 0; // for the restarted program to report its start; default: 60000
    int64_t unpackedLimit = 0; // what the package may unpack to; default: PackageArchive::unpackedLimit
    int outcomeWaitMs = 0; // a start meanwhile's wait for the update's outcome; default: the helper's bounds
};
void setApplyTarget(const ApplyTarget &target);

// After a check of this thread that found nothing to offer: the sentence
// saying which update it keeps back, and why (UTF-8); empty when none was.
std::string keptBackUpdate();

// The moment the records of failed updates are read against: now, unless
// one is set here (milliseconds since the epoch, UTC; 0 restores it).
void setCurrentTime(int64_t utcMilliseconds);

// The process of the update helper that vpkc_wait_exit_then_apply_updates
// started last; 0 before it started one.
int64_t helperProcessId();

// Tells the update helper that started this program after an update that
// it has started, so that the helper keeps the new install. Called once the
// program is up; does nothing when no helper waits for it, and leaves the
// program running when the helper no longer listens.
void reportStarted();

// How long a fetch from an https feed waits while nothing arrives before it
// gives up with a time-out naming the address: 30 s unless set here (tests
// wait less). Zero restores the default.
void setTransferTimeout(std::chrono::milliseconds timeout);

// Reports each download percentage from a short-lived thread of its own while
// the calling thread waits, as a library that downloads on its own threads
// may. Off by default; tests of callers turn it on.
void setProgressFromOtherThread(bool on);

} // namespace vpkc
