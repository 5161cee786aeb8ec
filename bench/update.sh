#!/usr/bin/env bash
# Downloading an update from the fake HTTPS feed on 127.0.0.1: the update
# layer's check and download (streamed to the cache, size and SHA-256
# verified on the way) against curl -o followed by sha256sum on the very same
# package, side by side in one run. Wall time and peak memory of each are
# measured the same way (peakrss); for curl and sha256sum the times add up
# and the higher of the two peaks counts. The rounds alternate which of the
# two goes first.
#
#   bench/update.sh <bench-build-dir> [rounds] [size-in-MB...]
#
# Defaults: 3 rounds over a 200 MB package, then over a 20 MB one to show
# that the layer's memory does not grow with the package.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init update "usage: update.sh <bench-build-dir> [rounds] [size-in-MB...]" "$@"; shift
rounds=${1:-3}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(200 20)

updatebench=$build/bench/updatebench
bench_need "$updatebench" "$peakrss" curl sha256sum python3
bench_workdir

# One feed per package size, each stopped before the next starts.
stop_server() {
    [ -n "$bench_server" ] && { exec 8>&-; wait "$bench_server" 2>/dev/null || true; }
    bench_server=
}

results=$work/results.tsv
printf 'size\twho\tround\twall\tmaxrss_kb\n' > "$results"

run() { # <who> [-o file] -- command...: prints "<wall> <maxrss_kb>"
    bench_measure "$@"
    printf '%s %s\n' "$wall" "$rss"
}

record() { # <size> <who> <round> <wall> <maxrss_kb>
    printf '%s\t%s\t%s\t%s\t%s\n' "$@" >> "$results"
    printf '  %-6s %-16s round %s: %7.2f s  %7d kB\n' "$@" >&2
}

ours() { # <size> <round>
    local m
    m=$(run layer -- "$updatebench" download "$(cat "$feed/feed")" "$feed/ca.pem")
    record "$1" layer "$2" $m
}

theirs() { # <size> <round>
    local fetch hash
    rm -f "$work/package"
    fetch=$(run curl -- curl --silent --show-error --fail --cacert "$feed/ca.pem" --output "$work/package" \
        "$(cat "$feed/package")")
    hash=$(run sha256sum -o "$work/sum" -- sha256sum "$work/package")
    [ "$(cut -d' ' -f1 "$work/sum")" = "$(cat "$feed/sha256")" ] ||
        { echo "update.sh: curl's package does not match the feed" >&2; exit 1; }
    read -r fw fr <<< "$fetch"
    read -r hw hr <<< "$hash"
    record "$1" curl+sha256sum "$2" "$(python3 -c "print($fw + $hw)")" $((fr > hr ? fr : hr))
}

for mb in "${sizes[@]}"; do
    feed=$work/feed-$mb
    mkdir -p "$feed"
    mkfifo "$feed/control"
    "$updatebench" serve "$mb" "$feed" < "$feed/control" &
    bench_server=$!
    exec 8>"$feed/control"
    for _ in $(seq 1 600); do [ -s "$feed/feed" ] && break; sleep 0.1; done
    [ -s "$feed/feed" ] || { echo "update.sh: the feed did not start" >&2; exit 1; }
    echo "update.sh: ${mb} MB package, $rounds rounds" >&2
    for round in $(seq 1 "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then ours "${mb}MB" "$round"; theirs "${mb}MB" "$round"
        else theirs "${mb}MB" "$round"; ours "${mb}MB" "$round"; fi
    done
    stop_server
    rm -f "$work/package"
done

python3 - "$results" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
sizes = list(dict.fromkeys(r["size"] for r in rows))
def pick(size, who, key):
    return [float(r[key]) for r in rows if r["size"] == size and r["who"] == who]
print()
for size in sizes:
    ours, theirs = pick(size, "layer", "wall"), pick(size, "curl+sha256sum", "wall")
    print("%s package over https on 127.0.0.1, median of %d rounds:" % (size, len(ours)))
    print("  update layer (check, download, verify)  %7.2f s   peak %6.1f MB"
          % (statistics.median(ours), max(pick(size, "layer", "maxrss_kb")) / 1024))
    print("  curl -o, then sha256sum                 %7.2f s   peak %6.1f MB"
          % (statistics.median(theirs), max(pick(size, "curl+sha256sum", "maxrss_kb")) / 1024))
    print("  wall time ratio layer/curl+sha256sum    %7.2f" % (statistics.median(ours) / statistics.median(theirs)))
PY
