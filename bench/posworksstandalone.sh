#!/usr/bin/env bash
# ./tv bench posworksstandalone [files] [lines] [rounds]
# One PosWorks Standalone invoice poll over a folder of purchase-invoice
# files (listing, reading, parsing, drug look-ups from an in-memory table,
# the invoice records) against one bare QXmlStreamReader pass over the same
# files, side by side in one run. Each round runs both in fresh processes,
# alternating which goes first: the wall time of the work and the process's
# peak memory, less that of a process that reads nothing.
#
# Defaults: 1000 files of 10 lines each, 5 rounds. No goal is set; the
# figures show what the integration adds to reading the files.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init posworksstandalone "usage: posworksstandalone.sh <bench-build-dir> [files] [lines] [rounds]" "$@"; shift
files=${1:-1000}
lines=${2:-10}
rounds=${3:-5}

bench=$build/bench/posworksstandalonebench
bench_need "$bench" "$peakrss" python3
bench_workdir
folder=$work/invoices
"$bench" generate "$folder" "$files" "$lines" || bench_die "could not write the invoice files"
cat "$folder"/*.xml > /dev/null # into the page cache before either is timed
results=$work/results.tsv
printf 'who\tround\tms\tmaxrss_kb\tinvoices\tlines\n' > "$results"

measure() { # <who> <round>
    local who=$1 round=$2
    bench_measure "$who" -- "$bench" "$who" "$folder"
    local ms invoices found
    ms=$(bench_value ms "$out")
    invoices=$(bench_value invoices "$out")
    found=$(bench_value lines "$out")
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$who" "$round" "$ms" "$rss" "$invoices" "$found" >> "$results"
    printf '  %-5s round %s: %9.2f ms  %7d kB  %s invoices, %s lines\n' "$who" "$round" "$ms" "$rss" "$invoices" "$found" >&2
}

echo "posworksstandalone.sh: $files files of $lines lines, $rounds rounds" >&2
for round in $(seq 1 "$rounds"); do
    measure empty "$round"
    if [ $((round % 2)) -eq 1 ]; then measure poll "$round"; measure raw "$round"
    else measure raw "$round"; measure poll "$round"; fi
done

python3 - "$results" "$files" "$lines" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
files, lines = int(sys.argv[2]), int(sys.argv[3])
for who in ("poll", "raw"):
    if set(pick(who, "invoices")) != {files} or set(pick(who, "lines")) != {files * lines}:
        print("%s did not read every invoice and line" % who)
        sys.exit(1)
base = statistics.median(pick("empty", "maxrss_kb"))
poll, raw = statistics.median(pick("poll", "ms")), statistics.median(pick("raw", "ms"))
print()
print("%d invoice files of %d lines, median of %d rounds:" % (files, lines, len(pick("raw", "ms"))))
print("  invoice poll         %8.1f ms   peak %6.1f MB above the baseline"
      % (poll, (statistics.median(pick("poll", "maxrss_kb")) - base) / 1024))
print("  QXmlStreamReader     %8.1f ms   peak %6.1f MB above the baseline"
      % (raw, (statistics.median(pick("raw", "maxrss_kb")) - base) / 1024))
print("  ratio poll/raw       %8.2f" % (poll / raw))
print("  baseline (a process that reads nothing) peak %.1f MB" % (base / 1024))
PY
