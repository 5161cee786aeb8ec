#!/usr/bin/env bash
# ./tv bench ledger [short-seconds] [long-seconds] [seed]
# The ledger run for longer, on both registers and at two lengths side by
# side: records entered and stored, faults injected by kind, the main
# thread's longest stall (a 10 ms heartbeat's worst lateness) and the
# process's peak memory. The peak must not grow with the run's length.
# The agent's log lines go to a file, as the logger would write them.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init ledger "usage: ledger.sh <build> [short-seconds] [long-seconds] [seed]" "$@"; shift
short=${1:-30}
long=${2:-90}
seed=${3:-$(od -An -N6 -tu8 /dev/urandom | tr -d ' ')}
bench_need "$build/bench/ledgerbench" "$peakrss"
bench_workdir

echo "seed $seed (replay: ./tv bench ledger $short $long $seed)"
printf '%-9s %7s %8s %7s %10s %9s %8s  %s\n' register seconds entered stored deliveries stall_ms peak_MB faults
for register in sql rest; do
    for seconds in "$short" "$long"; do
        bench_measure "$register $seconds s" -- "$build/bench/ledgerbench" "$register" "$seconds" "$seed"
        printf '%-9s %7s %8s %7s %10s %9s %8s  %s\n' "$register" "$seconds" \
            "$(bench_value emitted "$out")" "$(bench_value stored "$out")" "$(bench_value deliveries "$out")" \
            "$(bench_value stall_ms "$out")" "$(awk "BEGIN { printf \"%.1f\", $rss / 1024 }")" \
            "$(bench_value faults "$out")"
    done
done
