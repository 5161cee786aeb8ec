#!/usr/bin/env bash
# ./tv bench backend [items] [rounds]
# 10,000 scripts, then 10,000 invoices, into the register's queue routines
# on a throwaway PostgreSQL: through the backend, and through a bare
# prepared-statement loop, side by side.
set -euo pipefail
build=$1; shift
exec "$build/bench/backendbench" "$@"
