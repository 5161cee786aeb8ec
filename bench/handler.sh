#!/usr/bin/env bash
# ./tv bench handler [items] [rounds]
# One poll of 10,000 scripts from a scripted integration through the
# integration handler into the register's queue routine on a throwaway
# PostgreSQL, with the outcome sent to a terminal on the bus, against the bare
# prepared-statement loop, side by side; and the main thread's longest stall
# during the poll (a 10 ms heartbeat's worst lateness; goal 50 ms or less).
# The program's log lines go to a file, as the logger would write them.
set -euo pipefail
build=$1; shift
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"$build/bench/handlerbench" "$@" 2>"$log" || status=$?
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then
    tail -n 20 "$log" >&2
fi
exit "$status"
