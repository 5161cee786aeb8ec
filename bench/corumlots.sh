#!/usr/bin/env bash
# ./tv bench corumlots [rows] [rounds]
# One script poll of 10,000 rows through CorumLotsApi::getScripts against the
# same rewritten statement run by the mariadb command-line client in batch
# mode with its output discarded, against one throwaway MariaDB, side by side
# in one run (alternating who goes first): medians of rows per second and of
# peak memory, their ratio, and the main thread's worst heartbeat lateness
# during the poll (goal under 50 ms).
set -euo pipefail
build=$1; shift
exec "$build/bench/corumlotsbench" "$@"
