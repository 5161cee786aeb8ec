#!/usr/bin/env bash
# ./tv bench rest [items] [rounds]
# Posting scripts to a scripted cloud on 127.0.0.1: the agent's REST backend
# (restbench post: makeDB, executor, queue, generated client, worker, from
# the records to the parsed results) against curl sending the very same body
# bytes to the same server, side by side in one run. The rounds alternate
# which of the two goes first; wall time and peak memory of each are
# measured the same way (peakrss), medians are printed.
#
# Defaults: 10,000 scripts, 7 rounds.
set -euo pipefail

usage="usage: rest.sh <bench-build-dir> [items] [rounds]"
build=$(cd "${1:?$usage}" && pwd)
shift
items=${1:-10000}
rounds=${2:-7}

restbench=$build/bench/restbench
peakrss=$build/bench/peakrss
for tool in "$restbench" "$peakrss"; do
    [ -x "$tool" ] || { echo "rest.sh: $tool is missing; build $build first" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "rest.sh: curl is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "rest.sh: python3 is missing" >&2; exit 1; }

work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && { exec 8>&-; wait "$server" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

# The cloud runs until its standard input (this script's fd 8) closes.
mkfifo "$work/control"
"$restbench" serve "$items" "$work/port" "$work/body.json" < "$work/control" &
server=$!
exec 8>"$work/control"
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "rest.sh: the scripted cloud did not start" >&2; exit 1; }
base="http://127.0.0.1:$(cat "$work/port")/v1"
url="$base/incoming/prescriptions"

results=$work/results.tsv
printf 'who\tround\twall\tmaxrss_kb\tpost_ms\n' > "$results"

measure() { # <who> <round> -- command...
    local who=$1 round=$2 line out
    shift 3
    out=$("$peakrss" -- "$@" 2>"$work/err") || true
    line=$(grep '^wall=' "$work/err" | tail -n1) || true
    case $line in
        *exit=0) ;;
        *) echo "rest.sh: $who failed: ${line:-no report}" >&2; cat "$work/err" >&2; exit 1 ;;
    esac
    local wall=${line#wall=}; wall=${wall%% *}
    local rss=${line#*maxrss_kb=}; rss=${rss%% *}
    local posting=-
    case $out in *post_ms=*) posting=${out#*post_ms=}; posting=${posting%%[!0-9]*} ;; esac
    printf '%s\t%s\t%s\t%s\t%s\n' "$who" "$round" "$wall" "$rss" "$posting" >> "$results"
    printf '  %-7s round %s: %6.3f s  %7d kB%s\n' "$who" "$round" "$wall" "$rss" \
        "$([ "$posting" = - ] || printf '  (posting alone %s ms)' "$posting")" >&2
}

backend() { measure backend "$1" -- "$restbench" post "$base" "$items"; }
viacurl() {
    measure curl "$1" -- curl --silent --show-error --fail --output /dev/null --request POST \
        --header "Content-Type: application/json" --header "Authorization: Bearer bench-token" \
        --header "Accept-Encoding: gzip" --data-binary "@$work/body.json" "$url"
}

echo "rest.sh: $items scripts, $rounds rounds (one warm-up posting first)" >&2
"$restbench" post "$base" "$items" > /dev/null # also leaves the body for curl
[ -s "$work/body.json" ] || { echo "rest.sh: no request body was recorded" >&2; exit 1; }
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then backend "$round"; viacurl "$round"; else viacurl "$round"; backend "$round"; fi
done

python3 - "$results" "$(stat -c %s "$work/body.json")" "$items" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
body, items = int(sys.argv[2]), int(sys.argv[3])
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
ours, theirs = statistics.median(pick("backend", "wall")), statistics.median(pick("curl", "wall"))
print()
print("%d scripts in one posting, request body %.1f MB, median of %d rounds:" % (items, body / 1e6, len(pick("curl", "wall"))))
print("  REST backend (whole process)  %7.3f s   peak %6.1f MB   posting alone %5.0f ms"
      % (ours, max(pick("backend", "maxrss_kb")) / 1024, statistics.median(pick("backend", "post_ms"))))
print("  curl, same body bytes         %7.3f s   peak %6.1f MB" % (theirs, max(pick("curl", "maxrss_kb")) / 1024))
print("  wall time ratio backend/curl  %7.2f" % (ours / theirs))
PY
