#!/usr/bin/env bash
# ./tv bench ledger [short-seconds] [long-seconds] [seed]
# The ledger run for longer, on both registers and at two lengths side by
# side (each for at least its seconds, and on until every kind of fault was
# met, terminals asking for older windows whose hand-offs the register
# fails among them): records entered and stored, records whose content in
# the register is not what their partner last returned, every field of it,
# and every field and flag of each hand-off (each named among the
# problems), deliveries (all, every record of a posting one; the sends a
# change at a partner called
# for, those that brought the register other content of a record than it
# last received, at most as many as the partner changed the record;
# the re-sends of what the register stored in a hand-off it then failed;
# and the sends a terminal's poll asked for, once a read of it at most),
# deliveries per record not counting those three (on average and at most, as
# the runs before those faults counted them), whether the agent caught up
# and how fast, faults injected by kind, the kinds of fault met of those the
# run was to meet,
# the main thread's longest stall (a 10 ms heartbeat's worst lateness), the
# longest time from a record's entry at its partner to its storage (of all
# records, and per partner below the table), where the longest stall was
# (when, and what the main thread was doing, below the table; the whole
# stack is in the run's log) and the process's peak memory;
# then, per register, a backlog of 20,000 scripts and 10,000 invoices entered
# during an outage, drained without further faults. Every run is reported,
# also one whose ledger does not hold (its problems follow the table: every
# record differing at the end by name, and the first 20 others). Goals: every
# run holds (no record differs at the end), every run's deliveries a record
# average 1.05 at most and no record takes more than 5, every fault run met
# every kind of fault at least once, and the peak memory
# of the fault runs stays under 250 MB and does not grow with the run's
# length (the long run's peak at most 25 % above the short run's). Each
# run's log (the agent's lines and the run's own word of each change it
# makes at a partner, each with its time) is kept, gzipped, in a folder of
# the seed and the moment under the build folder, which the report names
# last.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init ledger "usage: ledger.sh <build> [short-seconds] [long-seconds] [seed]" "$@"; shift
short=${1:-30}
long=${2:-90}
seed=${3:-$(od -An -N6 -tu8 /dev/urandom | tr -d ' ')}
bench_need "$build/bench/ledgerbench" "$peakrss"
bench_workdir
logs=$build/ledger-logs/$seed-$(date +%Y%m%d-%H%M%S)
mkdir -p "$logs"
export QT_MESSAGE_PATTERN='%{time yyyy-MM-ddThh:mm:ss.zzz} %{message}'

echo "seed $seed (replay: ./tv bench ledger $short $long $seed)"
printf '%-9s %7s %8s %7s %9s %10s %12s %7s %6s %10s %11s %9s %9s %10s %9s %8s  %s\n' register seconds entered \
    stored differing deliveries change_sends resends asked per_record fault_kinds caught_up stall_ms longest_ms peak_MB \
    holds faults
ok=1
for register in sql rest; do
    declare -A peak=()
    per_record=()
    few=1
    kinds=()
    every=1
    for seconds in "$short" "$long" backlog; do
        log=$logs/$register-$seconds.log
        out=$("$peakrss" -- "$build/bench/ledgerbench" "$register" "$seconds" "$seed" 2>"$log") || true
        line=$(grep '^wall=' "$log" | tail -n1) || true
        rss=${line#*maxrss_kb=}; rss=${rss%% *}
        case $line in *exit=0) holds=yes ;; *) holds=no; ok=0 ;; esac
        peak[$seconds]=$rss
        mean=$(bench_value per_record "$out"); mean=${mean%%/*}
        per_record+=("$mean at $seconds")
        [ "$(bench_value per_record_goal "$out")" = met ] || few=0
        if [ "$seconds" != backlog ]; then
            kinds+=("$(bench_value fault_kinds "$out") at $seconds (not met: $(bench_value fault_kinds_not_met "$out"))")
            [ "$(bench_value fault_kinds_goal "$out")" = met ] || every=0
        fi
        caught="$(bench_value caught_up "$out")"
        [ "$caught" = yes ] && caught="$(bench_value catch_up_ms "$out") ms"
        printf '%-9s %7s %8s %7s %9s %10s %12s %7s %6s %10s %11s %9s %9s %10s %9s %8s  %s\n' "$register" "$seconds" \
            "$(bench_value emitted "$out")" "$(bench_value stored "$out")" "$(bench_value differing "$out")" \
            "$(bench_value deliveries "$out")" "$(bench_value change_sends "$out")" "$(bench_value resends "$out")" \
            "$(bench_value asked_sends "$out")" "$(bench_value per_record "$out")" "$(bench_value fault_kinds "$out")" \
            "$caught" "$(bench_value stall_ms "$out")" \
            "$(bench_value longest_ms "$out")" \
            "$(awk "BEGIN { printf \"%.1f\", ${rss:-0} / 1024 }")" "$holds" "$(bench_value faults "$out")"
        echo "    longest from entry to storage: $(bench_value longest_record "$out"); by partner (ms): $(bench_value longest_by_partner "$out")" >> "$work/longest"
        # A run whose stalls all stayed under the watch's threshold names no frames.
        { echo "    $register $seconds: $(grep -m1 '^stall: longest' "$log" | sed 's/^stall: //')"
          grep -A3 '^stall: longest' "$log" | grep '^stall:     ' | sed 's/^stall: /    /' || true; } >> "$work/stalls"
        grep '^ledgerbench.* differs at the end: ' "$log" >> "$work/problems" || true
        grep -v '^wall=' "$log" | grep '^ledgerbench' | grep -v ' differs at the end: ' | head -n 20 \
            >> "$work/problems" || true
        gzip -f "$log"
    done
    low=${peak[$short]:-0} high=${peak[$long]:-0}
    under=$(( high < 250 * 1024 && low < 250 * 1024 ))
    flat=$(( high * 4 <= low * 5 ))
    printf '%s: peak memory %.1f MB at %s s, %.1f MB at %s s (goal under 250 MB: %s; goal not growing with the run: %s)\n' \
        "$register" "$(awk "BEGIN { print $low / 1024 }")" "$short" "$(awk "BEGIN { print $high / 1024 }")" "$long" \
        "$( ((under)) && echo met || echo MISSED)" "$( ((flat)) && echo met || echo MISSED)"
    (( under && flat )) || ok=0
    printf '%s: deliveries a record %s (goal at most 1.05 on average and 5 of one record in each run: %s)\n' "$register" \
        "$(printf '%s, ' "${per_record[@]}" | sed 's/, $//')" "$( ((few)) && echo met || echo MISSED)"
    ((few)) || ok=0
    printf '%s: kinds of fault met %s (goal every kind in every fault run: %s)\n' "$register" \
        "$(printf '%s, ' "${kinds[@]}" | sed 's/, $//')" "$( ((every)) && echo met || echo MISSED)"
    ((every)) || ok=0
    unset peak
done
if [ -s "$work/longest" ]; then
    echo "longest from a record's entry at its partner to its storage, run by run:"
    cat "$work/longest"
fi
echo "the main thread's longest stall, run by run (when, and the innermost of the project's frames it was in):"
cat "$work/stalls"
if [ -s "$work/problems" ]; then
    echo "problems:"
    cat "$work/problems"
fi
echo "logs of each run: $logs"
echo "all goals: $( ((ok)) && echo met || echo MISSED)"
((ok))
