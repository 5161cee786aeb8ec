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
# Then the script extraction (FredApi::extractScriptData) of a month into its
# buffer file, its table copies made afresh, over an audit table of one row
# per script (10,000 and <records> of each), against dbfread reading every
# record of the three tables it joins (audit, script with its memos, drug
# AMT), side by side in one run.
#
# Goals: the load at least as many records per second as dbfread, a second
# poll over unchanged tables under 1 s, and the extraction at least 0.5 of
# dbfread's rows per second at each size (the extraction's own time, from
# the call to the finished file, against dbfread's whole run; the whole
# process's figure beside it: starting this program is no part of an
# extraction in the running agent) with its peak memory flat: under 16 MB
# more at <records> than at 10,000.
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

# generate <records> <Fred folder>: the other eight tables from the fixtures;
# the script table, and an audit table of one row per script in March 2024,
# generated once (deterministically), byte by byte as FoxPro writes them.
generate() {
    local count=$1 folder=$2
    mkdir -p "$folder/DBFS"
    for table in "$src"/tests/data/fred/DBFS/*; do
        case $(basename "$table") in script.*) ;; *) cp "$table" "$folder/DBFS/" ;; esac
    done
    if [ ! -s "$folder/DBFS/script.fpt" ]; then
        echo "fred.sh: generating a script table of $count records" >&2
        python3 - "$count" "$folder/DBFS/script" <<'PY'
import random, struct, sys
count, stem = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20240301)
fields = [("SRXNO", "C", 10, 0), ("SPATNO", "C", 8, 0), ("SDOCCODE", "C", 8, 0), ("SDOCNAME", "C", 40, 0),
          ("SDOCPRESNO", "C", 10, 0), ("SPHARMINIT", "C", 4, 0), ("SDISPDATE", "D", 8, 0),
          ("SDRUGCODE", "C", 10, 0), ("SGENCODE", "C", 10, 0), ("SDRUGDESC", "M", 4, 0), ("SQTY", "N", 8, 2),
          ("SSTATUS", "C", 1, 0)]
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
               + b"2024%02d%02d" % (1 + month % 12, 1 + mday % 28) + b"PLAIN".ljust(10) + b"".ljust(10)
               + struct.pack("<I", next_block) + (b"%8.2f" % rng.uniform(1, 200)) + b" ")
        assert len(row) == record_length
        table.write(row)
        next_block += (used + block - 1) // block
    table.write(b"\x1a")
    memo.seek(0)
    memo.write(struct.pack(">I", next_block))
PY
    fi
    if [ ! -s "$folder/DBFS/auditrx.dbf" ]; then
        python3 - "$count" "$folder/DBFS/auditrx.dbf" <<'PY'
import datetime, struct, sys
count, path = int(sys.argv[1]), sys.argv[2]
fields = [("SRXNO", "C", 10), ("SDATETIME", "T", 8)]
record_length = 1 + sum(f[2] for f in fields)
header_length = 32 + 32 * len(fields) + 1 + 263
first = datetime.date(2024, 3, 1).toordinal() + 1721425  # its Julian day number
with open(path, "wb") as table:
    table.write(struct.pack("<BBBBIHH17xB2x", 0x30, 124, 3, 1, count, header_length, record_length, 0x03))
    offset = 1
    for name, kind, length in fields:
        table.write(struct.pack("<11scIBB14x", name.encode(), kind.encode(), offset, length, 0))
        offset += length
    table.write(b"\x0d" + b"\0" * 263)
    for i in range(count):
        table.write(b" " + str(i + 1).rjust(10).encode()
                    + struct.pack("<ii", first + i * 30 // count, (i * 7919) % 86400 * 1000))
    table.write(b"\x1a")
PY
    fi
}

data=$build/bench-data/fred2-$records
fred=$data/Fred
results=$data/results.tsv
generate "$records" "$fred"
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

# The extraction at two sizes, each over a folder of its own.
extracted=$work/extraction.tsv
printf 'records\twho\tround\twall\tmaxrss_kb\trows\textract_ms\n' > "$extracted"
extraction() { # <records> <Fred folder> <round> <who>
    local count=$1 folder=$2 round=$3 who=$4 rows alone
    if [ "$who" = extract ]; then
        rm -rf "$work/cache" "$work/data"
        bench_measure "$who" -- env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
            "$fredbench" extract "$folder" "$work/cache" 2024-03-01 2024-04-01
    else
        bench_measure "$who" -- python3 -c '
import sys, dbfread
print("records=%d" % sum(1 for t in sys.argv[1:] for _ in dbfread.DBF(t, load=False, char_decode_errors="strict")))' \
            "$folder/DBFS/auditrx.dbf" "$folder/DBFS/script.dbf" "$folder/DBFS/drugamt.dbf"
    fi
    rows=$(bench_value rows "$out" digits)
    [ "$who" = extract ] || rows=$(bench_value records "$out" digits)
    alone=$(bench_value extract_ms "$out" digits)
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$count" "$who" "$round" "$wall" "$rss" "$rows" "$alone" >> "$extracted"
    printf '  %7s records %-8s round %s: %7.2f s  %7d kB  %s %s\n' "$count" "$who" "$round" "$wall" "$rss" "$rows" \
        "$([ "$who" = extract ] && echo rows written || echo records read)" >&2
}
sizes=(10000)
[ "$records" = 10000 ] || sizes+=("$records")
for count in "${sizes[@]}"; do
    folder=$build/bench-data/fred2-$count/Fred
    generate "$count" "$folder"
    cat "$folder"/DBFS/* > /dev/null # into the page cache
    echo "fred.sh: the script extraction over $count records, $rounds rounds" >&2
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            extraction "$count" "$folder" "$round" extract; extraction "$count" "$folder" "$round" dbfread
        else
            extraction "$count" "$folder" "$round" dbfread; extraction "$count" "$folder" "$round" extract
        fi
    done
done

python3 - "$results" "$records" "$poll" "$extracted" <<'PY'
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
ok = ours <= theirs and second < 1000

extraction = list(csv.DictReader(open(sys.argv[4]), delimiter="\t"))
def take(count, who, key):
    return [float(r[key]) for r in extraction if r["records"] == count and r["who"] == who]
peaks = {}
print()
print("the script extraction of a month (whole processes, medians):")
for count in dict.fromkeys(r["records"] for r in extraction):
    extracted = take(count, "extract", "rows")
    if any(n != int(count) for n in extracted):
        print("  %s records: the extraction wrote %s rows, not %s" % (count, extracted, count))
        ok = False
        continue
    whole, theirs = statistics.median(take(count, "extract", "wall")), statistics.median(take(count, "dbfread", "wall"))
    ours = statistics.median(take(count, "extract", "extract_ms")) / 1000
    peaks[int(count)] = statistics.median(take(count, "extract", "maxrss_kb")) / 1024
    ratio = theirs / ours
    print("  %7s rows: extractScriptData %8.0f rows/s (whole process %8.0f), peak %5.1f MB; "
          "dbfread (three tables) %8.0f rows/s, peak %5.1f MB"
          % (count, int(count) / ours, int(count) / whole, peaks[int(count)], int(count) / theirs,
             statistics.median(take(count, "dbfread", "maxrss_kb")) / 1024))
    print("           speed %.2f of dbfread's rows per second (goal >= 0.50: %s); whole process %.2f"
          % (ratio, "met" if ratio >= 0.5 else "MISSED", theirs / whole))
    ok = ok and ratio >= 0.5
if len(peaks) >= 2:
    fewest, most = min(peaks), max(peaks)
    growth = peaks[most] - peaks[fewest]
    print("  memory from %d to %d rows: +%.1f MB (goal < 16 MB: %s)" % (fewest, most, growth, "met" if growth < 16 else "MISSED"))
    ok = ok and growth < 16
sys.exit(0 if ok else 3)
PY
