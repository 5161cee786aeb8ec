#!/usr/bin/env bash
# Later starts of the program as a user meets them, counted in rounds on a
# private X server (Xvfb with openbox): the window's Exit clicked through the
# X server while the program's main thread is held from outside (ptrace) at
# several moments after the click, a signal to end for that held thread,
# starts right after Exit or a signal, and starts while an update at start-up
# is handed to the real helper (a start from the install as the helper moves
# it aside, also one typed in a terminal in the install, a start while the
# update downloads, a helper that fails, dies or rolls back), starts while the
# helper fails at each of its steps (at logon and after a plain start), a start
# while a plain start says that its update could not be handed over (also one
# made while its box is up that comes only after the OK); an update launched
# from the window whose program stalls on its way out, which the program
# started to apply the update ends once a start's wait for it is over; a start
# right after the program crashed or ended, which is to run within half the
# raise's time-out of its end; a start while an update launched from the
# window restarts the program to apply it; an update kept out for a reason
# outside the package and applied at the next logon; a power cut during an
# update, then a logon; a roll-back beside a read-only folder; a start while
# the helper of an update that fails to start is held; a click while such an
# update's program is in the install's place; and a relaunch from the window
# without the helper. Each round runs the program in a sandbox
# of its own; the moments of a case cycle over its offsets (see
# bench/instancebench.cpp).
#
#   bench/instance.sh <bench-build-dir> [rounds] [case...]
#
# Goal: every round met (one program runs, its window shown; every other
# start ended with status 0 and said goodbye, and only those; nobody was told
# that the program does not answer; after a failed update the installed
# version runs, and the update's box ends the start that waited on it; and
# what a case asks besides). Default 12 rounds a case.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

bench_init instance "usage: instance.sh <bench-build-dir> [rounds] [case...]" "$@"; shift
rounds=${1:-12}
[ $# -gt 0 ] && shift

program=$build/app/tolvane-integration
helper=$build/app/tolvane-apply-update
# The program as a build whose window cannot be made: an update that fails to start.
failing=$build/tests/app/tolvane-integration-noroot
bench_need "$build/bench/instancebench" "$program" "$helper" "$failing" Xvfb openbox xdotool wmctrl

ok=1
while IFS= read -r line; do
    case $line in
        "    missed:"*) echo "$line"; continue ;;
    esac
    read -r name offsets met total <<< "$line"
    met=${met#met=} total=${total#rounds=}
    if [ "$met" = "$total" ]; then verdict=met; else verdict=MISSED; ok=0; fi
    printf '%-24s %-36s %3s of %3s rounds  %s\n' "$name" "${offsets#offsets=}" "$met" "$total" "$verdict"
done < <("$build/bench/instancebench" "$program" "$helper" "$failing" "$rounds" "$@")
echo "all goals: $( ((ok)) && echo met || echo MISSED)"
((ok)) || exit 3
