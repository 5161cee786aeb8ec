#!/usr/bin/env bash
# ./tv bench corumlots [rows] [rounds]
# One script poll of 10,000 rows through CorumLotsApi::getScripts against the
# same rewritten statement run by the mariadb command-line client in batch
# mode with its output discarded, against one throwaway MariaDB, side by side
# in one run (alternating who goes first): medians of rows per second and of
# peak memory, their ratio, and the main thread's worst heartbeat lateness
# during the poll (goal 50 ms or less) and the sum of its lateness. A round
# whose poll runs past the program's limit of 65 s (a loaded machine) gives
# its figures all the same, marked MISSED.
#
# ./tv bench corumlots extract [rounds] [rows...]
# The script extraction (extractScriptData) of 10,000 and 100,000 rows into
# its buffer file against the mariadb client in batch mode writing the same
# rows to a file, side by side in one run: rows per second and peak memory
# of each (the extraction's must stay flat as the rows grow).
set -euo pipefail
build=$1; shift
exec "$build/bench/corumlotsbench" "$@"
