#!/usr/bin/env bash
# ./tv bench minfos [scripts] [products] [latency-ms] [rounds]
# One Minfos script poll of 1,000 scripts through the Minfos integration
# against a fake Minfos pharmacy answering every request after 20 ms: with a
# cold product cache (every product a synchronous fetch, on the caches' thread)
# and with the cache prebuilt at start, side by side in each round. Wall time,
# requests at the fake, and the main thread's stalls (a 10 ms heartbeat's
# worst lateness and the sum of its lateness), with the prebuild's own cost;
# goal: no poll stalls the main thread more than 50 ms (exit code 3 when
# missed). The program's log lines go to a file, as the logger would write
# them.
#
# Defaults: 1000 scripts, one product each, 20 ms, 3 rounds.
set -euo pipefail
build=$1; shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$build/bench/minfosbench" "$@" 2>"$log" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    tail -n 20 "$log" >&2
fi
exit "$status"
