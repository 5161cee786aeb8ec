#!/usr/bin/env bash
# ./tv bench lan [messages] [rounds]
# Messages per second between two peers over a veth pair in network namespaces
# of the benchmark's own: through the LAN transport (the other peer echoes each
# message back through its transport) and as a raw TCP echo of the same CBOR
# bytes, side by side, alternating which goes first. Defaults: 200,000
# messages, 5 rounds.
set -euo pipefail
build=$1; shift
exec "$build/bench/lanbench" "$@"
