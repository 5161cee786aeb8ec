#!/usr/bin/env bash
# The program's start-up, idle load and memory against those of a minimal Qt
# Quick Controls window (bench/minimalwindow: the program's fonts loaded by the
# same call, the Material style from the program's own qtquickcontrols2.conf,
# a window of the same size), both built in the benchmark tree with the same
# compiler and flags, side by side in one run on a private X server (Xvfb with
# openbox).
#
#   bench/startup.sh <bench-build-dir> [rounds] [idle-seconds]
#
# First frame: the driver reads CLOCK_MONOTONIC and execs the program in the
# same process (Python's time.monotonic_ns, then os.execve), so the time
# counts from the exec on. A probe preloaded into both programs
# (firstframeprobe.cpp, LD_PRELOAD) reads the same clock when the window swaps
# the first frame synchronised after the program's page was ready: for the
# program the item "pageLoader" (asynchronous) with status Loader.Ready, for
# the minimal window, which has no page, its first frame. Neither program
# carries code for this. One untimed start of each fills the caches (page
# cache, QML disk cache); then <rounds> (10) timed starts of each, alternating
# which goes first, each stopped before the next starts. Median, minimum and
# maximum. The program's first frame of all (its busy indicator, before the
# page is ready) is shown beside, for where its time goes.
#
# Memory and idle: started once more, shown, 10 s after the first frame VmRSS
# from /proc/<pid>/status, then utime + stime from /proc/<pid>/stat (all
# threads) over <idle-seconds> (60), as % of one core. Hidden: started with
# --minimized (the window is never shown), 10 s to settle, the same readings.
#
# The program is timed twice over: as on a first start (no configuration:
# the unconfigured panel) and with every partner configured and switched on
# (each pointed at a closed port on 127.0.0.1 or an empty folder; this
# machine has no SQL Server driver, so the database partners' tests fail at
# once), each with private HOME and XDG folders of its own. Its update feed is
# a local folder that offers the running version and its backend profiles
# address is a closed port on 127.0.0.1, so it does not reach out of the
# machine. The rounds take the three in turn, each round in another order.
#
# Idle after a failed activation: started shown (unconfigured), the window is
# driven as a user would (xdotool, at the points of the window's fixed
# layout): the connection panel's button, the popup's local tab, an address
# and a port, Activate. The activation fails at once (no SQL Server driver);
# once the program has logged the failed check the popup is closed with
# Escape, and after <settle> seconds the program's CPU is read as above.
#
# Goals: first frame median within 2 x the minimal window's, unconfigured and
# configured; hidden idle and shown idle after the failed activation under
# 0.5 % of one core; resident memory (shown) within 60 MB of the minimal
# window's.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init startup "usage: startup.sh <bench-build-dir> [rounds] [idle-seconds]" "$@"; shift
rounds=${1:-10}
idle=${2:-60}
settle=10

program=$build/app/tolvane-integration
minimal=$build/bench/minimalwindow
probe=$build/bench/libfirstframeprobe.so
bench_need "$program" "$minimal" "$probe" python3 Xvfb openbox wmctrl xdotool xwininfo
bench_workdir

# ---- the X server, stopped with everything else on exit ---------------------

pid=
xserver=
windowmanager=
cleanup() {
    local p
    for p in "$pid" "$windowmanager" "$xserver"; do
        if [ -n "$p" ]; then kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
    done
    bench_cleanup
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xserver=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; bench_die "Xvfb gave no display"; }
export DISPLAY=:$(cat "$work/display")
openbox --sm-disable 2>"$work/openbox.log" &
windowmanager=$!
for _ in $(seq 1 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || { cat "$work/openbox.log" >&2; bench_die "openbox did not take over the display"; }

# ---- private user folders for each program ------------------------------------

prepare() { # <who>: $work/<who> with the user folders; the program's settings
    local root=$work/$1 folder
    for folder in home data config cache runtime tmp; do mkdir -p "$root/$folder"; done
    chmod 700 "$root/runtime"
}
for who in program configured activated minimal; do prepare "$who"; done
feed=$work/feed
mkdir -p "$feed"
version=$(sed -n 's/.*applicationVersion\[\] = "\(.*\)";/\1/p' "$build/generated/tvversion.h")
[ -n "$version" ] || bench_die "no version in $build/generated/tvversion.h"
printf '{"packageId": "TolvaneIntegration", "version": "%s", "fileName": "TolvaneIntegration-full.tar.gz", "size": 1, "sha256": "%s"}' \
    "$version" "$(printf '0%.0s' $(seq 1 64))" > "$feed/releases.json"
settings() { # <who>: the program's settings file in that folder
    mkdir -p "$work/$1/config/Tolvane Technology"
    echo "$work/$1/config/Tolvane Technology/Quellmark.ini"
}
for who in program configured activated; do
    printf '[General]\nVelopack_TI_Source=%s\npxBackendProfiles=http://127.0.0.1:9/backend-profiles.json\n' "$feed" \
        > "$(settings "$who")"
done
# Every partner switched on with what it needs to try its partner, all of it
# on this machine and going nowhere.
mkdir -p "$work/configured/fred" "$work/configured/invoices"
cat >> "$(settings configured)" <<INI

[Integration]
CorumClearEnabled=true
CorumClearServerName=127.0.0.1
CorumClearDatabaseName=clear
CorumClearUsername=bench
CorumLotsEnabled=true
CorumLotsServerName=127.0.0.1
CorumLotsDatabaseName=lots
CorumLotsUsername=bench
fredApiEnabled=true
fredApiPath=$work/configured/fred
fredNxtApiEnabled=true
fredNxtApiBranticAccessKey=bench
FredNxtOfficeEnabled=true
FredNxtOfficeApiKey=bench
FredOfficeEnabled=true
FredOfficeServerName=127.0.0.1
FredOfficeDatabaseName=office
FredOfficeUsername=bench
minfosEnabled=true
minfosUrlString=http://127.0.0.1:9
PosWorksEnabled=true
PosWorksServerName=127.0.0.1
PosWorksStandaloneEnabled=true
PosWorksStandalonePath=$work/configured/invoices
RxOneEnabled=true
RxOneServerName=127.0.0.1
RxOneDatabaseName=rxone
RxOneUsername=bench
zApiEnabled=true
zApiUrlString=http://127.0.0.1:9
CompoundDirectEnabled=true
CompoundDirectApiUrlString=http://127.0.0.1:9/scripts
CompoundDirectDomainName=bench
PyxoraEnabled=true

[PyxoraCloud]
baseAddress=http://127.0.0.1:9
user=bench
key=bench
INI

executable() { case $1 in minimal) echo "$minimal" ;; *) echo "$program" ;; esac; }
page() { case $1 in minimal) echo ;; *) echo pageLoader ;; esac; }

# ---- starting and stopping ------------------------------------------------------

# Starts <who> in the background with the probe (unless --minimized); $pid is
# the program's own process, $work/t0 the clock just before its exec.
launch() { # <who> [args...]
    local who=$1 root=$work/$1
    shift
    rm -f "$work/t0" "$work/frame"
    env -u QT_MESSAGE_PATTERN -u VELOPACK_FIRSTRUN -u VELOPACK_RESTART \
        HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
        XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" \
        QT_QPA_PLATFORM=xcb TV_FIRST_FRAME_FILE="$work/frame" TV_FIRST_FRAME_ITEM="$(page "$who")" \
        python3 -c '
import os, sys, time
probe, stamp, program = sys.argv[1:4]
environment = dict(os.environ)
if probe:
    environment["LD_PRELOAD"] = probe
start = time.monotonic_ns()
with open(stamp, "w") as out:
    out.write("%d\n" % start)
os.execve(program, sys.argv[3:], environment)
' "$([ "${1:-}" = --minimized ] || echo "$probe")" "$work/t0" "$(executable "$who")" "$@" \
        >>"$work/$who.log" 2>&1 &
    pid=$!
}

failed() { # <who> <what>
    echo "$bench_name: $1: $2; its output:" >&2
    tail -n 40 "$work/$1.log" >&2
    exit 1
}

# Waits for the probe's report; prints the times in milliseconds to the
# first frame showing the page and to the window's very first frame.
first_frame() { # <who>
    local _
    for _ in $(seq 1 1200); do
        [ -s "$work/frame" ] && break
        kill -0 "$pid" 2>/dev/null || failed "$1" "ended before its first frame"
        sleep 0.05
    done
    [ -s "$work/frame" ] || failed "$1" "no frame within 60 s"
    case $(cat "$work/frame") in
        error*) failed "$1" "$(cat "$work/frame")" ;;
    esac
    echo "$(cat "$work/t0") $(cat "$work/frame")" | awk '{printf "%.1f %.1f\n", ($3 - $1) / 1e6, ($2 - $1) / 1e6}'
}

stop() { # <who>
    kill -TERM "$pid" 2>/dev/null || failed "$1" "ended on its own"
    wait "$pid" 2>/dev/null || true
    pid=
}

ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hz=$(getconf CLK_TCK)

results=$work/results.tsv
printf 'who\twhat\tround\tvalue\n' > "$results"
record() { # <who> <what> <round> <value>
    printf '%s\t%s\t%s\t%s\n' "$@" >> "$results"
}

# ---- the run ----------------------------------------------------------------------

echo "$bench_name: load before: $(cat /proc/loadavg) ($(nproc) processors)" >&2

timed() { # <who> <round>: leaves "<page-ms> <first-ms>" in $ms
    launch "$1"
    ms=$(first_frame "$1")
    stop "$1"
    record "$1" first-frame "$2" "${ms% *}"
    record "$1" window-frame "$2" "${ms#* }"
}

echo "$bench_name: first frame, one untimed start each, then $rounds rounds" >&2
for who in program configured minimal; do launch "$who"; first_frame "$who" >/dev/null; stop "$who"; done
order=(program configured minimal)
for round in $(seq 1 "$rounds"); do
    declare -A took=()
    for i in 0 1 2; do
        who=${order[$(((round + i) % 3))]}
        timed "$who" "$round"
        took[$who]=$ms
    done
    printf '  round %2d: program %7.1f ms (its first frame %7.1f ms), configured %7.1f ms (%7.1f ms), minimal window %7.1f ms\n' \
        "$round" "${took[program]% *}" "${took[program]#* }" "${took[configured]% *}" "${took[configured]#* }" \
        "${took[minimal]% *}" >&2
done

# The program's window on the display, once it is mapped.
program_window() {
    local _ window
    for _ in $(seq 1 300); do
        window=$(xdotool search --onlyvisible --name '^Tolvane Integration$' 2>/dev/null | head -n1) || true
        [ -n "$window" ] && { echo "$window"; return; }
        sleep 0.1
    done
    failed "$1" "no window on the display"
}

click() { # <window> <x> <y>: at that point of the window's contents
    local x y
    x=$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print $NF}')
    y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y/ {print $NF}')
    xdotool mousemove $((x + $2)) $((y + $3)) click 1
}

# Points of the window's contents (720 by 640), as a user clicks them; each
# click waits for what the last one opened to settle.
activate_local() { # <who>
    local window log=$work/$1.log before _
    window=$(program_window "$1")
    before=$(grep -c 'checkVersionCo dbAuthorized: false' "$log" || true)
    sleep 2
    click "$window" 607 189; sleep 2    # the connection panel's button
    click "$window" 485 223; sleep 1    # the popup's local tab
    click "$window" 416 324; xdotool type --delay 50 10.0.0.5
    click "$window" 416 395; xdotool type --delay 50 1433
    click "$window" 566 555             # Activate
    for _ in $(seq 1 600); do
        [ "$(grep -c 'checkVersionCo dbAuthorized: false' "$log" || true)" -gt "$before" ] && break
        sleep 0.1
    done
    [ "$(grep -c 'checkVersionCo dbAuthorized: false' "$log" || true)" -gt "$before" ] ||
        failed "$1" "no failed activation logged within 60 s"
    sleep 2
    xdotool key Escape
}

idling() { # <who> <shown|hidden|activated>
    case $2 in
        shown) launch "$1"; first_frame "$1" >/dev/null ;;
        activated) launch "$1"; first_frame "$1" >/dev/null; activate_local "$1" ;;
        hidden) launch "$1" --minimized ;;
    esac
    sleep "$settle"
    kill -0 "$pid" 2>/dev/null || failed "$1" "ended while settling"
    local rss before after cpu
    rss=$(rss_kb)
    before=$(ticks)
    sleep "$idle"
    after=$(ticks)
    cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" 'BEGIN {printf "%.3f", 100 * t / hz / s}')
    stop "$1"
    record "$1" "rss-$2" - "$rss"
    record "$1" "cpu-$2" - "$cpu"
    printf '  %-7s %-6s: VmRSS %7d kB, CPU %6.3f %% of one core\n' "$1" "$2" "$rss" "$cpu" >&2
}

echo "$bench_name: memory $settle s after start-up, then idle for $idle s" >&2
idling program shown
idling minimal shown
idling minimal hidden
idling program hidden
idling activated activated

echo "$bench_name: load after: $(cat /proc/loadavg)" >&2

python3 - "$results" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
def values(who, what):
    return [float(r["value"]) for r in rows if r["who"] == who and r["what"] == what]
def one(who, what):
    return values(who, what)[0]
names = {"program": "program", "minimal": "minimal window"}
print()
def spread(label, v):
    v = sorted(v)
    q = statistics.quantiles(v, n=4, method="inclusive") if len(v) > 1 else [v[0]] * 3
    print("  %-30s median %7.1f  min %7.1f  max %7.1f  IQR %7.1f - %7.1f"
          % (label, statistics.median(v), v[0], v[-1], q[0], q[2]))
print("first frame of the loaded page (ms, %d starts each):" % len(values("program", "first-frame")))
spread("program", values("program", "first-frame"))
spread("program, configured", values("configured", "first-frame"))
spread("minimal window", values("minimal", "first-frame"))
spread("program, window's first frame", values("program", "window-frame"))
spread("configured, window's first", values("configured", "window-frame"))
minimal_median = statistics.median(values("minimal", "first-frame"))
ratio = statistics.median(values("program", "first-frame")) / minimal_median
configured_ratio = statistics.median(values("configured", "first-frame")) / minimal_median
print("idle CPU (% of one core) and resident memory:")
for who in names:
    print("  %-30s shown %6.3f %%  hidden %6.3f %%  RSS shown %6.1f MB  hidden %6.1f MB"
          % (names[who], one(who, "cpu-shown"), one(who, "cpu-hidden"),
             one(who, "rss-shown") / 1024, one(who, "rss-hidden") / 1024))
activated = one("activated", "cpu-activated")
print("  %-30s shown %6.3f %%  RSS %6.1f MB" % ("program, failed activation", activated,
                                              one("activated", "rss-activated") / 1024))
above = (one("program", "rss-shown") - one("minimal", "rss-shown")) / 1024
goals = [
    ("first frame median within 2 x the minimal window's (ratio %.2f)" % ratio, ratio <= 2),
    ("configured: first frame median within 2 x the minimal window's (ratio %.2f)" % configured_ratio,
     configured_ratio <= 2),
    ("hidden idle under 0.5 %% of one core (%.3f %%)" % one("program", "cpu-hidden"), one("program", "cpu-hidden") < 0.5),
    ("shown idle after a failed local activation under 0.5 %% of one core (%.3f %%)" % activated, activated < 0.5),
    ("resident memory within 60 MB of the minimal window's (%.1f MB above)" % above, above <= 60),
]
print("goals:")
for text, met in goals:
    print("  %-6s  %s" % ("met" if met else "MISSED", text))
sys.exit(0 if all(met for _, met in goals) else 3)
PY
