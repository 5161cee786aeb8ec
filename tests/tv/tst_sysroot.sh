#!/usr/bin/env bash
# ./tv may only fill, wipe or rebuild a system folder that it made itself or
# that is empty: pointed at somebody's folder by mistake, it must refuse and
# leave every file where it was.
#
#   tst_sysroot.sh <path of tv>
set -uo pipefail
tv=${1:?usage: tst_sysroot.sh <path of tv>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

# Runs claim_sysroot of tv on the folder in a subshell; prints its messages.
claim() {
    (TV_SYSROOT=$1; source "$tv"; claim_sysroot) 2>&1
}

# Somebody's folder: refused, untouched.
mkdir -p "$work/data/photos"
echo precious > "$work/data/photos/one.jpg"
if out=$(claim "$work/data"); then
    fail "a foreign folder was claimed"
fi
[[ $out == *"is not empty and was not made by tv"* ]] || fail "no reason given for refusing a foreign folder: $out"
[ "$(cat "$work/data/photos/one.jpg" 2>/dev/null)" = precious ] || fail "a file of the foreign folder was touched"
[ ! -e "$work/data/.tolvane-sysroot" ] || fail "a foreign folder was marked as tv's own"

# A file, or a link to somebody's folder, in place of the folder: refused.
echo notes > "$work/file"
claim "$work/file" >/dev/null && fail "a file was claimed as the system folder"
[ "$(cat "$work/file")" = notes ] || fail "the file was touched"
ln -s "$work/data" "$work/link"
claim "$work/link" >/dev/null && fail "a link to a foreign folder was claimed"
[ -f "$work/data/photos/one.jpg" ] || fail "a file behind the link was touched"

# A new or empty folder becomes tv's own.
claim "$work/new/trixie" >/dev/null || fail "a new folder was refused"
[ -f "$work/new/trixie/.tolvane-sysroot" ] || fail "a new folder was not marked"
mkdir "$work/empty"
claim "$work/empty" >/dev/null || fail "an empty folder was refused"
[ -f "$work/empty/.tolvane-sysroot" ] || fail "an empty folder was not marked"

# A half-made folder of tv's own is emptied for a fresh start.
mkdir -p "$work/half/usr/lib" "$work/half/var"
touch "$work/half/.tolvane-sysroot" "$work/half/usr/lib/partial.so"
claim "$work/half" >/dev/null || fail "tv's own half-made folder was refused"
[ ! -e "$work/half/usr" ] || fail "tv's own half-made folder was not emptied"
[ -f "$work/half/.tolvane-sysroot" ] || fail "tv's own folder lost its mark"

if [ "$failures" -gt 0 ]; then
    printf '%d failure(s)\n' "$failures"
    exit 1
fi
echo "all sysroot checks passed"
