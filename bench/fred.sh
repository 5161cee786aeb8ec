#!/usr/bin/env bash
# ./tv bench fred [records] [rounds]
# Fred Dispense's FoxPro stand-in: a script table of 100,000 records with a
# memo each, loaded through the project's DBF reader into its SQLite copy,
# against Python's dbfread reading every record and memo of the same files,
# side by side in one run (alternating who goes first; each run a process of
# its own under peakrss): medians of records per second and of peak memory,
# and their ratios. Then the script poll's pool work twice for one day over
# the same folder: the first poll copies the changed table, the second finds
# every copy current (the cache hit).
#
# Goals: the load at least as many records per second as dbfread, and a
# second poll over unchanged tables under 1 s.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init fred "usage: fred.sh <bench-build-dir> [records] [rounds]" "$@"; shift
records=${1:-100000}
rounds=${2:-3}
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fredbench=$build/bench/fredbench
bench_need "$fredbench" "$peakrss"
bench_workdir
python3 -c 'import dbfread' || { echo "fred.sh: Python's dbfread is missing" >&2; exit 1; }

data=$build/bench-data/fred-$records
fred=$data/Fred
results=$data/results.tsv
mkdir -p "$fred/DBFS"

# The other eight tables from the fixtures; the script table generated once
# (deterministically), byte by byte as FoxPro writes it.
for table in "$src"/tests/data/fred/DBFS/*; do
    case $(basename "$table") in script.*) ;; *) cp "$table" "$fred/DBFS/" ;; esac
done
if [ ! -s "$fred/DBFS/script.fpt" ]; then
    echo "fred.sh: generating a script table of $records records" >&2
    python3 - "$records" "$fred/DBFS/script" <<'PY'
import random, struct, sys
count, stem = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20240301)
fields = [("SRXNO", "C", 10, 0), ("SPATNO", "C", 8, 0), ("SDOCCODE", "C", 8, 0), ("SDOCNAME", "C", 40, 0),
          ("SDOCPRESNO", "C", 10, 0), ("SPHARMINIT", "C", 4, 0), ("SDISPDATE", "D", 8, 0),
          ("SDRUGCODE", "C", 10, 0), ("SDRUGDESC", "M", 4, 0), ("SQTY", "N", 8, 2), ("SSTATUS", "C", 1, 0)]
record_length = 1 + sum(f[2] for f in fields)
header_length = 32 + 32 * len(fields) + 1 + 263
block = 64
words = "tablets capsules oral liquid cream mg mL strength repeat authority generic brand".split()
with open(stem + ".dbf", "wb") as table, open(stem + ".fpt", "wb") as memo:
    table.write(struct.pack("<BBBBIHH17xB2x", 0x30, 124, 3, 1, count, header_length, record_length, 0x03))
    offset = 1
    for name, kind, length, decimals in fields:
        table.write(struct.pack("<11scIBB14x", name.encode(), kind.encode(), offset, length, decimals))
        offset += length
    table.write(b"\x0d" + b"\0" * 263)
    memo.write(struct.pack(">I2xH504x", 0, block))
    next_block = 512 // block
    for i in range(count):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(4, 30))).encode()
        memo.write(struct.pack(">II", 1, len(text)) + text)
        used = 8 + len(text)
        memo.write(b"\0" * (-used % block))
        day = 1 + i * 365 // count
        month, mday = divmod(day - 1, 31)
        row = (b" " + str(i + 1).rjust(10).encode() + ("P%d" % (1 + i % 3)).ljust(8).encode()
               + b"D1".ljust(8) + b"Dr Sam Ng".ljust(40) + b"1234567".ljust(10) + b"PH1 "
               + b"2024%02d%02d" % (1 + month % 12, 1 + mday % 28) + b"PLAIN".ljust(10)
               + struct.pack("<I", next_block) + (b"%8.2f" % rng.uniform(1, 200)) + b" ")
        assert len(row) == record_length
        table.write(row)
        next_block += (used + block - 1) // block
    table.write(b"\x1a")
    memo.seek(0)
    memo.write(struct.pack(">I", next_block))
PY
fi
cat "$fred/DBFS/script.dbf" "$fred/DBFS/script.fpt" > /dev/null # into the page cache

printf 'who\tround\twall\tmaxrss_kb\n' > "$results"
measure() { # <who> <round> -- command...
    local who=$1 round=$2
    shift 2
    bench_measure "$who" "$@"
    printf '%s\t%s\t%s\t%s\n' "$who" "$round" "$wall" "$rss" >> "$results"
    printf '  %-8s round %s: %7.2f s  %7d kB\n' "$who" "$round" "$wall" "$rss" >&2
}
ours() { rm -rf "$data/cache"; measure reader "$1" -- "$fredbench" load "$fred/DBFS/script.dbf" "$data/cache"; }
theirs() {
    measure dbfread "$1" -- python3 -c '
import sys, dbfread
n = sum(1 for _ in dbfread.DBF(sys.argv[1], load=False, char_decode_errors="strict"))
print(n)' "$fred/DBFS/script.dbf"
}
echo "fred.sh: $records records, $rounds rounds" >&2
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then ours "$round"; theirs "$round"; else theirs "$round"; ours "$round"; fi
done

rm -rf "$data/cache"
poll=$("$fredbench" poll "$fred" "$data/cache" 2024-03-05)
echo "fred.sh: poll of one day: $poll" >&2

python3 - "$results" "$records" "$poll" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
records = int(sys.argv[2])
poll = dict(kv.split("=") for kv in sys.argv[3].split())
def pick(who, key):
    return [float(r[key]) for r in rows if r["who"] == who]
ours, theirs = statistics.median(pick("reader", "wall")), statistics.median(pick("dbfread", "wall"))
rss_ours, rss_theirs = statistics.median(pick("reader", "maxrss_kb")), statistics.median(pick("dbfread", "maxrss_kb"))
print()
print("%d records with memos, %d rounds (medians):" % (records, len(pick("reader", "wall"))))
print("  load into SQLite  %9.0f records/s, peak %.1f MB" % (records / ours, rss_ours / 1024))
print("  dbfread           %9.0f records/s, peak %.1f MB" % (records / theirs, rss_theirs / 1024))
print("  ratio ours/dbfread: speed %.2f (goal >= 1: %s), memory %.2f"
      % (theirs / ours, "met" if ours <= theirs else "MISSED", rss_ours / rss_theirs))
second = int(poll["second_ms"])
print("  poll of one day: %s rows, first (copies the table) %s ms, second (cache hit) %d ms (goal < 1000: %s)"
      % (poll["rows"], poll["first_ms"], second, "met" if second < 1000 else "MISSED"))
sys.exit(0 if ours <= theirs and second < 1000 else 3)
PY
