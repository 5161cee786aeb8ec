#!/usr/bin/env bash
# ./tv bench frednxtoffice [barcodes] [latency-ms] [rounds]
# One Fred NXT Office invoice poll whose order lines carry 200 distinct
# barcodes, against the Fred cloud on 127.0.0.1 answering every request after
# 50 ms: the agent's poll (frednxtofficebench poll: the Orders request, the
# 200 drug look-ups of the group, the supplier) against curl --parallel
# fetching the same 200 drug URLs from the same service, side by side in one
# run; curl once with its own limit of parallel transfers (50) and once with
# six, the number of connections per host that Qt's network access keeps. The
# agent polls a second time with its cache warm. The rounds alternate who goes
# first; medians are printed.
#
# Goal: the cold poll within 1.5 x the time of curl with six connections (the
# same parallelism plus the Orders and supplier requests), and the warm poll
# no more than one Orders request, under 4 x the latency.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init frednxtoffice "usage: frednxtoffice.sh <bench-build-dir> [barcodes] [latency-ms] [rounds]" "$@"; shift
barcodes=${1:-200}
latency=${2:-50}
rounds=${3:-5}

bench=$build/bench/frednxtofficebench
bench_need "$bench" curl python3
bench_workdir

# A line on the service's input asks how many requests it has answered so
# far (read on fd 9).
bench_serve --answers "$work/port" -- "$bench" serve "$work/port" "$barcodes" "$latency"
port=$(cat "$work/port")
answered() { echo >&8; local n; read -r n <&9; echo "$n"; }

config=$work/drugs.curl
for i in $(seq 1 "$barcodes"); do
    printf 'url = "http://127.0.0.1:%s/tpi/v1.2/Drugs/Barcode/93%011d"\noutput = "/dev/null"\n' "$port" "$i"
done > "$config"

results=$work/results.tsv
printf 'who\tround\tms\n' > "$results"
now_ms() { date +%s%3N; }

agent() { # <round>
    local before out; before=$(answered)
    out=$("$bench" poll "$port" "$barcodes")
    local after; after=$(answered)
    local cold=${out#*cold_ms=}; cold=${cold%% *}
    local warm=${out#*warm_ms=}; warm=${warm%% *}
    # Both polls: Orders, every drug and the supplier once, then Orders again.
    [ $((after - before)) -eq $((barcodes + 3)) ] ||
        { echo "frednxtoffice.sh: the agent sent $((after - before)) requests, not $((barcodes + 3))" >&2; exit 1; }
    printf 'agent-cold\t%s\t%s\nagent-warm\t%s\t%s\n' "$1" "$cold" "$1" "$warm" >> "$results"
    printf '  agent       round %s: cold %5d ms  warm %4d ms\n' "$1" "$cold" "$warm" >&2
}

viacurl() { # <round> <who> <parallel>
    local before start end after; before=$(answered)
    start=$(now_ms)
    curl --silent --show-error --fail --parallel --parallel-max "$3" \
        --header "Content-Type: application/json" --header "Accept: */*" --header "Cache-Control: no-cache" \
        --header "Ocp-Apim-Subscription-Key: c41e09d7a35b2f86e1d04c9b7a6238e5" --header "FredApiKey: bench-pharmacy-key" \
        --config "$config"
    end=$(now_ms)
    after=$(answered)
    [ $((after - before)) -eq "$barcodes" ] ||
        { echo "frednxtoffice.sh: curl sent $((after - before)) requests, not $barcodes" >&2; exit 1; }
    printf '%s\t%s\t%s\n' "$2" "$1" "$((end - start))" >> "$results"
    printf '  %-11s round %s: %5d ms\n' "$2" "$1" "$((end - start))" >&2
}

echo "frednxtoffice.sh: $barcodes barcodes, ${latency} ms latency, $rounds rounds (one warm-up each first)" >&2
"$bench" poll "$port" "$barcodes" > /dev/null
curl --silent --fail --parallel --config "$config"
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        agent "$round"; viacurl "$round" curl-50 50; viacurl "$round" curl-6 6
    else
        viacurl "$round" curl-6 6; viacurl "$round" curl-50 50; agent "$round"
    fi
done

python3 - "$results" "$barcodes" "$latency" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
barcodes, latency = int(sys.argv[2]), int(sys.argv[3])
def med(who):
    return statistics.median(float(r["ms"]) for r in rows if r["who"] == who)
cold, warm, c50, c6 = med("agent-cold"), med("agent-warm"), med("curl-50"), med("curl-6")
n = sum(1 for r in rows if r["who"] == "curl-6")
print()
print("%d drug look-ups at %d ms latency, median of %d rounds:" % (barcodes, latency, n))
print("  agent poll, cold cache (Orders, %d drugs, supplier)  %7.0f ms" % (barcodes, cold))
print("  agent poll, warm cache (Orders only)                 %7.0f ms" % warm)
print("  curl --parallel (50 at once), drugs only             %7.0f ms" % c50)
print("  curl --parallel --parallel-max 6, drugs only         %7.0f ms" % c6)
print("  ratio cold/curl-6  %.2f   cold/curl-50  %.2f   warm/latency  %.2f" % (cold / c6, cold / c50, warm / latency))
met = cold <= 1.5 * c6 and warm < 4 * latency
print("  goal: cold <= 1.5 x curl-6 and warm < 4 x latency: %s" % ("met" if met else "NOT met"))
PY
