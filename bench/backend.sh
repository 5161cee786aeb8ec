#!/usr/bin/env bash
# ./tv bench backend [items] [rounds]
# 10,000 scripts into the register's queue routine on a throwaway PostgreSQL:
# through the backend, and through a bare prepared-statement loop, side by side.
set -euo pipefail
build=$1; shift
exec "$build/bench/backendbench" "$@"
