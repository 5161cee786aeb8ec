#!/usr/bin/env bash
# ./tv bench pyxora [megabytes] [rounds]
# Uploading one compressed analytics file to the fake analytics service on
# 127.0.0.1: the agent's road (pyxorabench upload: login, the file read
# whole as the integration handler reads it, ApiUpload::upload, the queue,
# the generated client, the worker) against curl --data-binary @file sending
# the same file to the same service, side by side in one run. The rounds
# alternate which of the two goes first; wall time and peak memory of each
# are measured the same way (peakrss), medians are printed. The service
# checks every body it receives against the file (size and SHA-256), off
# either sender's clock.
#
# Defaults: a 200 MB file (200,000,000 bytes of random data, as
# incompressible as a gzip file), 5 rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init pyxora "usage: pyxora.sh <bench-build-dir> [megabytes] [rounds]" "$@"; shift
megabytes=${1:-200}
rounds=${2:-5}

bench=$build/bench/pyxorabench
bench_need "$bench" "$peakrss" curl python3
bench_workdir

file=$work/fred_initialBufferScript.gzip
head -c $((megabytes * 1000000)) /dev/urandom > "$file"
size=$(stat -c %s "$file")
digest=$(sha256sum "$file" | cut -d' ' -f1)

report=$work/received
: > "$report"
bench_serve "$work/port" -- "$bench" serve "$work/port" "$report"
base="http://127.0.0.1:$(cat "$work/port")"
url="$base/api/upload-stream?datetime=2024-05-01T03%3A00%3A00Z&dispensing=fred&data_type=script&initial_upload=true&token=bench-upload-token"

results=$work/results.tsv
printf 'who\tround\twall\tmaxrss_kb\tupload_ms\n' > "$results"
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
    verify "$who"
    local sending; sending=$(bench_value upload_ms "$out" digits)
    printf '%s\t%s\t%s\t%s\t%s\n' "$who" "$round" "$wall" "$rss" "$sending" >> "$results"
    printf '  %-7s round %s: %6.3f s  %7d kB%s\n' "$who" "$round" "$wall" "$rss" \
        "$([ "$sending" = - ] || printf '  (reading and upload alone %s ms)' "$sending")" >&2
}

agent() { measure agent "$1" -- "$bench" upload "$base" "$file"; }
viacurl() {
    measure curl "$1" -- curl --silent --show-error --fail --output /dev/null --request POST \
        --header "Content-Type: application/octet-stream" --header "authorization: Bearer bench-token" \
        --header "version: 1.1" --data-binary "@$file" "$url"
}

echo "pyxora.sh: a $megabytes MB file, $rounds rounds (one warm-up upload each first)" >&2
"$bench" upload "$base" "$file" > /dev/null; verify warm-up
curl --silent --show-error --fail --output /dev/null --request POST --header "Content-Type: application/octet-stream" \
    --header "authorization: Bearer bench-token" --data-binary "@$file" "$url"; verify warm-up
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then agent "$round"; viacurl "$round"; else viacurl "$round"; agent "$round"; fi
done

python3 - "$results" "$size" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
size = int(sys.argv[2])
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
ours, theirs = statistics.median(pick("agent", "wall")), statistics.median(pick("curl", "wall"))
peak_ours, peak_theirs = statistics.median(pick("agent", "maxrss_kb")) / 1024, statistics.median(pick("curl", "maxrss_kb")) / 1024
print()
print("one upload of a %.0f MB file, median of %d rounds:" % (size / 1e6, len(pick("curl", "wall"))))
print("  ApiUpload::upload (whole process)  %7.3f s   peak %7.1f MiB   reading and upload alone %6.0f ms"
      % (ours, peak_ours, statistics.median(pick("agent", "upload_ms"))))
print("  curl --data-binary @file           %7.3f s   peak %7.1f MiB" % (theirs, peak_theirs))
print("  wall time ratio agent/curl         %7.2f" % (ours / theirs))
print("  peak memory over file size         agent %.2f, curl %.2f" % (peak_ours * 1048576 / size, peak_theirs * 1048576 / size))
PY
