#!/usr/bin/env bash
# ./tv bench rest [items...] [-r rounds]
# Posting scripts, and invoices, to a scripted cloud on 127.0.0.1: the
# agent's REST backend (restbench post: makeDB, executor, queue, generated
# client, worker, from the records to the parsed results) against curl
# sending the very same body bytes to the same server, side by side in one
# run. The server answers every posting with one result per item it holds.
# The rounds alternate which of the two goes first; wall time and peak
# memory of each are measured the same way (peakrss), medians are printed.
#
# Goals, for scripts and invoices at every count: the backend's wall time at
# most 2 times curl's, and its peak memory at most 3 times the body.
#
# Defaults: 1,000 and 10,000 items, 7 rounds. The exit code is 3 when a
# goal is missed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init rest "usage: rest.sh <bench-build-dir> [items...] [-r rounds]" "$@"; shift
counts=()
rounds=7
while [ $# -gt 0 ]; do
    case $1 in
        -r) rounds=$2; shift 2 ;;
        *) counts+=("$1"); shift ;;
    esac
done
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)

restbench=$build/bench/restbench
bench_need "$restbench" "$peakrss" curl python3
bench_workdir
mkdir "$work/bodies"
bench_serve "$work/port" -- "$restbench" serve "$work/port" "$work/bodies"
base="http://127.0.0.1:$(cat "$work/port")/v1"

results=$work/results.tsv
printf 'kind\titems\twho\tround\twall\tmaxrss_kb\tpost_ms\tposting_kb\n' > "$results"
: > "$work/bodies.tsv"

measure() { # <who> <round> -- command...
    local who=$1 round=$2
    shift 2
    bench_measure "$who" "$@"
    local posting before peak held=-
    posting=$(bench_value post_ms "$out" digits)
    before=$(bench_value before_kb "$out" digits)
    peak=$(bench_value peak_kb "$out" digits)
    [ "$before" = - ] || [ "$peak" = - ] || held=$((peak - before))
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$items" "$who" "$round" "$wall" "$rss" "$posting" "$held" >> "$results"
    printf '  %-8s %6s %-7s round %s: %6.3f s  %7d kB%s\n' "$kind" "$items" "$who" "$round" "$wall" "$rss" \
        "$([ "$posting" = - ] || printf '  (posting alone %s ms, %s kB over the process before it)' "$posting" "$held")" >&2
}

backend() { measure backend "$1" -- "$restbench" post "$base" "$items" "$kind"; }
viacurl() {
    measure curl "$1" -- curl --silent --show-error --fail --output /dev/null --request POST \
        --header "Content-Type: application/json" --header "Authorization: Bearer bench-token" \
        --header "Accept-Encoding: gzip" --data-binary "@$body" "$base/incoming/$path"
}

for kind in scripts invoices; do
    path=prescriptions
    [ "$kind" = invoices ] && path=invoices
    for items in "${counts[@]}"; do
        body=$work/bodies/$path-$items.json
        echo "rest.sh: $items $kind, $rounds rounds (one warm-up posting first)" >&2
        "$restbench" post "$base" "$items" "$kind" > /dev/null # also leaves the body for curl
        [ -s "$body" ] || { echo "rest.sh: no request body was recorded" >&2; exit 1; }
        printf '%s\t%s\t%s\n' "$kind" "$items" "$(stat -c %s "$body")" >> "$work/bodies.tsv"
        for round in $(seq 1 "$rounds"); do
            if [ $((round % 2)) -eq 1 ]; then backend "$round"; viacurl "$round"; else viacurl "$round"; backend "$round"; fi
        done
    done
done

python3 - "$results" "$work/bodies.tsv" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
bodies = {(k, n): int(b) for k, n, b in csv.reader(open(sys.argv[2]), delimiter="\t")}
ok = True
for (kind, items), body in bodies.items():
    def pick(who, key):
        return [float(r[key]) for r in rows if r["kind"] == kind and r["items"] == items and r["who"] == who]
    whole, theirs = statistics.median(pick("backend", "wall")), statistics.median(pick("curl", "wall"))
    posting = statistics.median(pick("backend", "post_ms")) / 1000
    held = statistics.median(pick("backend", "posting_kb")) * 1024
    peak = statistics.median(pick("backend", "maxrss_kb")) * 1024
    ratio, times = posting / theirs, held / body
    print()
    print("%s %s in one posting, request body %.1f MB, median of %d rounds:" % (items, kind, body / 1e6, len(pick("curl", "wall"))))
    print("  posting (records to results)  %7.3f s   %6.1f MB over the process before it" % (posting, held / 1e6))
    print("  REST backend (whole process)  %7.3f s   peak %6.1f MB" % (whole, peak / 1e6))
    print("  curl, same body bytes         %7.3f s   peak %6.1f MB" % (theirs, statistics.median(pick("curl", "maxrss_kb")) * 1024 / 1e6))
    print("  time     ratio posting/curl %.2f (goal <= 2.00: %s); whole process/curl %.2f"
          % (ratio, "met" if ratio <= 2.0 else "MISSED", whole / theirs))
    print("  memory   posting %.2f times the body (goal <= 3.00: %s); whole process peak %.2f times"
          % (times, "met" if times <= 3.0 else "MISSED", peak / body))
    ok = ok and ratio <= 2.0 and times <= 3.0
sys.exit(0 if ok else 3)
PY
