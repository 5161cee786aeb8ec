#!/usr/bin/env bash
# ./tv bench minfossoap [scripts] [replies] [rounds]
# Reading GetScripts replies: through the generated Script client (KDSoap's
# message reader, then the generated readers of all 48 members of every
# script) against one bare QXmlStreamReader pass over the same bytes into
# plain records, both fetched over loopback from the same kind of fake
# service, side by side in one run. Each round runs both in fresh processes,
# alternating which goes first: time per reply (median of the calls of a
# process) and the process's peak memory, less that of a process that only
# holds the service and its reply.
#
# Defaults: 300 scripts per reply, 20 replies per process, 5 rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init minfossoap "usage: minfossoap.sh <bench-build-dir> [scripts] [replies] [rounds]" "$@"; shift
scripts=${1:-300}
replies=${2:-20}
rounds=${3:-5}

bench=$build/bench/minfossoapbench
bench_need "$bench" "$peakrss" python3
bench_workdir
results=$work/results.tsv
printf 'who\tround\tper_reply_ms\tmaxrss_kb\treply_bytes\n' > "$results"

measure() { # <who> <round>
    local who=$1 round=$2
    bench_measure "$who" -- "$bench" "$who" "$scripts" "$replies"
    local ms bytes
    ms=$(bench_value per_reply_ms "$out")
    bytes=$(bench_value reply_bytes "$out")
    printf '%s\t%s\t%s\t%s\t%s\n' "$who" "$round" "$ms" "$rss" "$bytes" >> "$results"
    printf '  %-6s round %s: %8.3f ms per reply  %7d kB\n' "$who" "$round" "$ms" "$rss" >&2
}

echo "minfossoap.sh: $scripts scripts per reply, $replies replies per process, $rounds rounds" >&2
for round in $(seq 1 "$rounds"); do
    measure empty "$round"
    if [ $((round % 2)) -eq 1 ]; then measure client "$round"; measure raw "$round"
    else measure raw "$round"; measure client "$round"; fi
done

python3 - "$results" "$scripts" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
base = statistics.median(pick("empty", "maxrss_kb"))
client, raw = statistics.median(pick("client", "per_reply_ms")), statistics.median(pick("raw", "per_reply_ms"))
size = int(pick("client", "reply_bytes")[0])
print()
print("GetScripts reply of %s scripts (%.2f MB), median of %d rounds:" % (sys.argv[2], size / 1e6, len(pick("raw", "per_reply_ms"))))
print("  generated client     %8.2f ms per reply   peak %6.1f MB above the baseline"
      % (client, (statistics.median(pick("client", "maxrss_kb")) - base) / 1024))
print("  QXmlStreamReader     %8.2f ms per reply   peak %6.1f MB above the baseline"
      % (raw, (statistics.median(pick("raw", "maxrss_kb")) - base) / 1024))
print("  ratio client/raw     %8.2f" % (client / raw))
print("  baseline (service and reply only) peak %.1f MB" % (base / 1024))
PY
