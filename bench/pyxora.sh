#!/usr/bin/env bash
# ./tv bench pyxora [megabytes...] [-r rounds]
# Uploading one compressed analytics file to the fake analytics service on
# 127.0.0.1: the agent's road (pyxorabench upload: login, then the file
# handed to ApiUpload::upload as the integration handler hands it, the queue,
# the generated client, the worker streaming it from disk) against
# curl -T (--upload-file) streaming the same file to the same service, side
# by side in one run. The rounds alternate which of the two goes first; wall
# time and peak memory of each are measured the same way (peakrss), medians
# are printed. The agent's memory is compared with its idle process (the
# same program logging in and leaving without an upload). The service checks
# every body it receives against the file (size and SHA-256), off either
# sender's clock.
#
# Goals, at every size: the agent's peak memory less its idle process's
# under 32 MB, and the upload's own time (from handing the file over to the
# service's answer, measured inside the process) at most 1.2 times curl's
# whole run. The agent uploads from a running process: starting this program
# (some ninety libraries, the test servers' among them) and logging in belong
# to neither, so the whole process's time is printed beside the goal.
#
# Defaults: files of 20 MB and 200 MB (random data, as incompressible as a
# gzip file), 5 rounds. The exit code is 3 when a goal is missed.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init pyxora "usage: pyxora.sh <bench-build-dir> [megabytes...] [-r rounds]" "$@"; shift
sizes=()
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        -r) rounds=$2; shift 2 ;;
        *) sizes+=("$1"); shift ;;
    esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(20 200)

bench=$build/bench/pyxorabench
bench_need "$bench" "$peakrss" curl python3
bench_workdir

report=$work/received
: > "$report"
bench_serve "$work/port" -- "$bench" serve "$work/port" "$report"
base="http://127.0.0.1:$(cat "$work/port")"
url="$base/api/upload-stream?datetime=2024-05-01T03%3A00%3A00Z&dispensing=fred&data_type=script&initial_upload=true&token=bench-upload-token"

results=$work/results.tsv
printf 'size\twho\tround\twall\tmaxrss_kb\tupload_ms\n' > "$results"
received=0

# Waits for the service's check of the latest body and insists it is the file.
verify() { # <who>
    received=$((received + 1))
    for _ in $(seq 1 600); do [ "$(wc -l < "$report")" -ge "$received" ] && break; sleep 0.1; done
    local line; line=$(sed -n "${received}p" "$report")
    [ "$line" = "$size $digest" ] || { echo "pyxora.sh: $1: the service received '${line:-nothing}', not the file" >&2; exit 1; }
}

measure() { # <who> <round> -- command...
    local who=$1 round=$2
    shift 2
    bench_measure "$who" "$@"
    [ "$who" = idle ] || verify "$who"
    local sending; sending=$(bench_value upload_ms "$out" digits)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$megabytes" "$who" "$round" "$wall" "$rss" "$sending" >> "$results"
    printf '  %4s MB %-5s round %s: %6.3f s  %7d kB%s\n' "$megabytes" "$who" "$round" "$wall" "$rss" \
        "$([ "$sending" = - ] || printf '  (upload alone %s ms)' "$sending")" >&2
}

agent() { measure agent "$1" -- "$bench" upload "$base" "$file"; }
viacurl() { measure curl "$1" -- "$work/curl_upload"; }
idle() { measure idle "$1" -- "$bench" idle "$base"; }

for megabytes in "${sizes[@]}"; do
    file=$work/fred_initialBufferScript.gzip
    head -c $((megabytes * 1000000)) /dev/urandom > "$file.tmp" && mv "$file.tmp" "$file"
    size=$(stat -c %s "$file")
    digest=$(sha256sum "$file" | cut -d' ' -f1)
    # curl's command line as a script of its own, for peakrss to run. "Expect:"
    # is off: curl would otherwise wait for a 100 Continue before a large
    # body, which measures its patience, not its sending.
    printf '#!/bin/sh\nexec curl --silent --show-error --fail --output /dev/null --request POST --upload-file "%s" --header "Expect:" --header "Content-Type: application/octet-stream" --header "authorization: Bearer bench-token" --header "version: 1.1" "%s"\n' \
        "$file" "$url" > "$work/curl_upload"
    chmod +x "$work/curl_upload"

    echo "pyxora.sh: a $megabytes MB file, $rounds rounds (one warm-up upload each first)" >&2
    "$bench" upload "$base" "$file" > /dev/null; verify warm-up
    "$work/curl_upload"; verify warm-up
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then agent "$round"; viacurl "$round"; else viacurl "$round"; agent "$round"; fi
        idle "$round"
    done
    rm -f "$file"
done

python3 - "$results" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
def pick(size, who, key):
    return [float(r[key]) for r in rows if r["size"] == size and r["who"] == who]
ok = True
print()
for size in dict.fromkeys(r["size"] for r in rows):
    ours, theirs = statistics.median(pick(size, "agent", "wall")), statistics.median(pick(size, "curl", "wall"))
    peak = statistics.median(pick(size, "agent", "maxrss_kb")) / 1024
    idle = statistics.median(pick(size, "idle", "maxrss_kb")) / 1024
    peak_curl = statistics.median(pick(size, "curl", "maxrss_kb")) / 1024
    alone = statistics.median(pick(size, "agent", "upload_ms")) / 1000
    ratio, above = alone / theirs, peak - idle
    print("one upload of a %s MB file, median of %d rounds:" % (size, len(pick(size, "curl", "wall"))))
    print("  ApiUpload::upload (whole process)  %7.3f s   peak %7.1f MiB   upload alone %6.0f ms"
          % (ours, peak, statistics.median(pick(size, "agent", "upload_ms"))))
    print("  idle process (log-in only)                      peak %7.1f MiB" % idle)
    print("  curl -T (--upload-file)            %7.3f s   peak %7.1f MiB" % (theirs, peak_curl))
    print("  time     ratio upload/curl %.2f (goal <= 1.20: %s); whole process/curl %.2f"
          % (ratio, "met" if ratio <= 1.20 else "MISSED", ours / theirs))
    print("  memory   %.1f MiB over the idle process (goal < 32 MB: %s)"
          % (above, "met" if above * 1048576 < 32e6 else "MISSED"))
    ok = ok and ratio <= 1.20 and above * 1048576 < 32e6
sys.exit(0 if ok else 3)
PY
