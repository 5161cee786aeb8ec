#!/usr/bin/env bash
# compressFile against gzip -9 on an analytics-style JSON export: wall time and
# peak memory of each, measured side by side in one run.
#
#   bench/compress.sh <run-build-dir> [rounds] [size-in-MB...]
#
# Defaults: 5 rounds over a 200 MB export, then over a 20 MB one to show that
# memory does not grow with the file. The rounds alternate which of the two goes
# first so that neither always meets a cooler cache. The exports are generated
# once (deterministically) and kept in <run-build-dir>/bench-data.
#
# Goals: compressFile at level 9 within 1.10 x the time of gzip -9, and its peak
# memory less than 16 MB above that of compressing an empty file.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init compress "usage: compress.sh <run-build-dir> [rounds] [size-in-MB...]" "$@"; shift
rounds=${1:-5}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200 20)

compressbench=$build/bench/compressbench
bench_need "$compressbench" "$peakrss" gzip python3
bench_workdir

data=$build/bench-data
mkdir -p "$data"
results=$data/compress-results.tsv
printf 'size\twho\tround\twall\tmaxrss_kb\n' > "$results"

# Records like the agent's analytics exports: the same keys over and over,
# varying ids, names, amounts and dates, free-text notes and a random hash.
generate() { # <MB> <file>
    python3 - "$1" "$2" <<'PY'
import random, sys
target = int(sys.argv[1]) * 1024 * 1024
rng = random.Random(20240601)
first = ["Mikko", "Aino", "Sean", "Maria", "Thabo", "Ingrid", "Omar", "Lucia", "Kenji", "Zainab", "Pieter", "Ana"]
last = ["Aalto", "Brennan", "Castellanos", "Dube", "Eriksen", "Farouk", "Gallagher", "Haddad", "Ivanova", "Jansen"]
drugs = ["Paracetamol 500mg", "Ibuprofen 400mg", "Amoxicillin 250mg", "Metformin 850mg", "Atorvastatin 20mg",
         "Omeprazole 20mg", "Salbutamol 100mcg inhaler", "Lisinopril 10mg", "Sertraline 50mg", "Levothyroxine 50mcg"]
types = ["dispense", "return", "stock_adjust", "order", "transfer"]
words = ("patient requested repeat prescription collected by carer generic substituted stock low reorder "
         "pharmacist checked interaction warning counselled dose changed label reprinted owing balance "
         "delivered home insurance claim rejected resubmitted").split()
hexdigits = "0123456789abcdef"
size = 0
with open(sys.argv[2], "w") as out:
    out.write("[\n")
    n = 0
    while size < target:
        chunk = []
        for _ in range(1000):
            n += 1
            items = ",".join(
                '{"sku":"SKU-%06d","name":"%s","qty":%d,"unit_price":%d.%02d}'
                % (rng.randrange(1000000), rng.choice(drugs), rng.randint(1, 6), rng.randrange(60), rng.randrange(100))
                for _ in range(rng.randint(1, 3)))
            chunk.append(
                '{"event_id":"evt_%010d","ts":"2024-%02d-%02dT%02d:%02d:%02dZ","store":"ST-%04d","type":"%s",'
                '"patient":{"id":%d,"name":"%s %s","dob":"19%02d-%02d-%02d"},"items":[%s],'
                '"note":"%s","hash":"%s"},\n'
                % (n, rng.randint(1, 12), rng.randint(1, 28), rng.randrange(24), rng.randrange(60), rng.randrange(60),
                   rng.randrange(200), rng.choice(types), rng.randrange(10**7), rng.choice(first), rng.choice(last),
                   rng.randrange(30, 100), rng.randint(1, 12), rng.randint(1, 28), items,
                   " ".join(rng.choice(words) for _ in range(rng.randint(0, 12))),
                   "".join(rng.choice(hexdigits) for _ in range(32))))
        block = "".join(chunk)
        out.write(block)
        size += len(block)
    out.write('{"end":true}\n]\n')
PY
}

measure() { # <size> <who> <round> [-o file] -- command...
    local size=$1 who=$2 round=$3
    shift 3
    bench_measure "$who" "$@"
    printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$who" "$round" "$wall" "$rss" >> "$results"
    printf '  %-6s %-5s round %s: %7.2f s  %7d kB\n' "$size" "$who" "$round" "$wall" "$rss" >&2
}

empty=$data/empty.json
: > "$empty"
echo "compress.sh: empty run (memory baseline)" >&2
for round in 1 2 3; do
    measure empty empty "$round" -- "$compressbench" "$empty" "$data/empty.json.gzip" 9 1
done

for mb in "${sizes[@]}"; do
    source=$data/analytics-${mb}MB-v1.json
    if [ ! -s "$source" ]; then
        echo "compress.sh: generating $source" >&2
        generate "$mb" "$source.tmp"
        mv "$source.tmp" "$source"
    fi
    cat "$source" > /dev/null # into the page cache before either is timed
    ours=$data/ours.json.gzip
    theirs=$data/gzip.json.gz
    echo "compress.sh: ${mb} MB, $rounds rounds" >&2
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            measure "${mb}MB" ours "$round" -- "$compressbench" "$source" "$ours" 9 1
            measure "${mb}MB" gzip "$round" -o "$theirs" -- gzip -9 -c "$source"
        else
            measure "${mb}MB" gzip "$round" -o "$theirs" -- gzip -9 -c "$source"
            measure "${mb}MB" ours "$round" -- "$compressbench" "$source" "$ours" 9 1
        fi
    done
    gzip -t "$ours" || { echo "compress.sh: our output does not pass gzip -t" >&2; exit 1; }
    cmp -s <(gzip -dc "$ours") "$source" || { echo "compress.sh: our output does not restore the source" >&2; exit 1; }
    printf '%s\t%s\t%s\t%s\n' "${mb}MB" "$(stat -c %s "$source")" "$(stat -c %s "$ours")" "$(stat -c %s "$theirs")" \
        >> "$data/compress-sizes.tsv.tmp"
    rm -f "$ours" "$theirs"
done
mv "$data/compress-sizes.tsv.tmp" "$data/compress-sizes.tsv"

python3 - "$results" "$data/compress-sizes.tsv" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
sizes = {r[0]: r[1:] for r in csv.reader(open(sys.argv[2]), delimiter="\t")}
def pick(size, who, key):
    return [float(r[key]) for r in rows if r["size"] == size and r["who"] == who]
base = max(pick("empty", "empty", "maxrss_kb"))
print()
print("empty run of compressbench: peak RSS %.1f MB (highest of %d)" % (base / 1024, len(pick("empty", "empty", "maxrss_kb"))))
ok = True
for size in sizes:
    ours, theirs = pick(size, "ours", "wall"), pick(size, "gzip", "wall")
    rounds = sorted(set(r["round"] for r in rows if r["size"] == size))
    ratios = [pick(size, "ours", "wall")[i] / pick(size, "gzip", "wall")[i] for i in range(len(rounds))]
    rss_ours, rss_gzip = max(pick(size, "ours", "maxrss_kb")), max(pick(size, "gzip", "maxrss_kb"))
    src, out_ours, out_gzip = (int(x) for x in sizes[size])
    ratio = statistics.median(ratios)
    above = (rss_ours - base) / 1024
    print("%s (%d bytes), %d rounds:" % (size, src, len(rounds)))
    print("  time     compressFile median %.2f s, gzip -9 median %.2f s, median ratio ours/gzip %.3f (goal <= 1.10: %s)"
          % (statistics.median(ours), statistics.median(theirs), ratio, "met" if ratio <= 1.10 else "MISSED"))
    print("  memory   compressFile peak %.1f MB (%.1f MB above the empty run; goal < 16 MB: %s), gzip -9 peak %.1f MB"
          % (rss_ours / 1024, above, "met" if above < 16 else "MISSED", rss_gzip / 1024))
    print("  output   compressFile %d bytes (%.2f%%), gzip -9 %d bytes (%.2f%%)"
          % (out_ours, 100 * out_ours / src, out_gzip, 100 * out_gzip / src))
    ok = ok and ratio <= 1.10 and above < 16
sys.exit(0 if ok else 3)
PY
