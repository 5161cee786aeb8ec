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
. "$(dirname "$0")/lib.sh"

bench_init rest "usage: rest.sh <bench-build-dir> [items] [rounds]" "$@"; shift
items=${1:-10000}
rounds=${2:-7}

restbench=$build/bench/restbench
bench_need "$restbench" "$peakrss" curl python3
bench_workdir
bench_serve "$work/port" -- "$restbench" serve "$items" "$work/port" "$work/body.json"
base="http://127.0.0.1:$(cat "$work/port")/v1"
url="$base/incoming/prescriptions"

results=$work/results.tsv
printf 'who\tround\twall\tmaxrss_kb\tpost_ms\n' > "$results"

measure() { # <who> <round> -- command...
    local who=$1 round=$2
    shift 2
    bench_measure "$who" "$@"
    local posting; posting=$(bench_value post_ms "$out" digits)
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
