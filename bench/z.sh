#!/usr/bin/env bash
# ./tv bench z [pages] [rounds]
# Reading weekly pages of Z Office orders into the analytics buffer file: the
# agent's road (zbench extract: login, then ZApi::extractOrdersDataCo, each
# page waited for in a local event loop and spliced into the file unparsed)
# against curl fetching the same pages from the same server into one file,
# side by side in one run. The rounds alternate which of the two goes first;
# wall time and peak memory of each are measured the same way (peakrss), and
# medians are printed. Each output file's size is checked against the pages.
#
# Defaults: 200 pages of 1 MB, 5 rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init z "usage: z.sh <bench-build-dir> [pages] [rounds]" "$@"; shift
pages=${1:-200}
rounds=${2:-5}
page_bytes=1000000

bench=$build/bench/zbench
bench_need "$bench" "$peakrss" curl python3
bench_workdir
bench_serve "$work/port" -- "$bench" serve "$work/port" "$page_bytes"
base="http://127.0.0.1:$(cat "$work/port")"

# The same weekly windows the agent asks for, as a curl configuration.
python3 - "$base" "$pages" > "$work/urls" <<'PY'
import datetime, sys
base, pages = sys.argv[1], int(sys.argv[2])
start = datetime.date(2024, 1, 1)
for n in range(pages):
    a, b = start + datetime.timedelta(days=7 * n), start + datetime.timedelta(days=7 * n + 7)
    print('url = "%s/Api/Order/Query?TransmittedDateFrom=%s&TransmittedDateTo=%s"' % (base, a, b))
PY
page_size=$(curl --silent --fail "$base/Api/Order/Query" | wc -c)
curl_size=$((pages * page_size))
agent_size=$((pages * (page_size - 1) + 1))

results=$work/results.tsv
printf 'who\tround\twall\tmaxrss_kb\n' > "$results"

measure() { # <who> <round> <expected-size> <output> -- command...
    local who=$1 round=$2 size=$3 output=$4
    shift 4
    bench_measure "$who" -o "$output" "$@"
    local got
    if [ "$who" = agent ]; then got=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' "$output"); else got=$(stat -c %s "$output"); fi
    [ "$got" = "$size" ] || { echo "z.sh: $who wrote $got bytes, not $size" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' "$who" "$round" "$wall" "$rss" >> "$results"
    printf '  %-6s round %s: %6.3f s  %7d kB\n' "$who" "$round" "$wall" "$rss" >&2
    rm -f "$output"
}

agent() { measure agent "$1" "$agent_size" "$work/agent.out" -- "$bench" extract "$base" "$pages"; }
viacurl() { measure curl "$1" "$curl_size" "$work/curl.json" -- curl --silent --show-error --fail --config "$work/urls"; }

echo "z.sh: $pages pages of $page_size bytes, $rounds rounds (one warm-up each first)" >&2
agent 0; viacurl 0
sed -i '/\t0\t/d' "$results"
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then agent "$round"; viacurl "$round"; else viacurl "$round"; agent "$round"; fi
done

python3 - "$results" "$pages" "$page_size" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
pages, page = int(sys.argv[2]), int(sys.argv[3])
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
ours, theirs = statistics.median(pick("agent", "wall")), statistics.median(pick("curl", "wall"))
peak_ours, peak_theirs = statistics.median(pick("agent", "maxrss_kb")) / 1024, statistics.median(pick("curl", "maxrss_kb")) / 1024
print()
print("%d pages of %.1f MB into one file, median of %d rounds:" % (pages, page / 1e6, len(pick("curl", "wall"))))
print("  ZApi::extractOrdersDataCo (whole process)  %7.3f s   peak %7.1f MiB" % (ours, peak_ours))
print("  curl --config (same pages, one file)       %7.3f s   peak %7.1f MiB" % (theirs, peak_theirs))
print("  wall time ratio agent/curl                 %7.2f" % (ours / theirs))
goal_time, goal_peak = 2.0, 64.0
print("  goal: at most %.1fx curl's time: %s; peak under %.0f MiB (a page or two in memory, never the file): %s"
      % (goal_time, "met" if ours / theirs <= goal_time else "NOT met", goal_peak, "met" if peak_ours < goal_peak else "NOT met"))
PY
