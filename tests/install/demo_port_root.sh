#!/usr/bin/env bash
# The README's advice for a taken port, as root: a scripts/demo whose port is
# held by another process fails, and the next scripts/demo --port N on the
# same home then runs its job to "done" (the home the failed run laid out
# moves to the new port); a home the demo did not lay out keeps its address
# and is refused with another port, saying so. As root only, on the
# optimised build (demo_road_common.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
road="demo port road"
. "$top/tests/install/demo_road_common.sh"

work=$(mktemp -d /tmp/zulmar-demo-port.XXXXXX)
home=$top/build/demo-port-home
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$home" "$work"' EXIT
rm -rf "$home"
fail() { echo "demo port road: $*" >&2; sed 's/^/    /' "$work/out" >&2; exit 1; }

# Another process listens on a port of the kernel's choosing for the whole
# first run.
python3 -c '
import signal, socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1], "w").write("%d\n" % s.getsockname()[1])
signal.pause()' "$work/held" &
holder=$!
for _ in $(seq 100); do [ -s "$work/held" ] && break; sleep 0.1; done
held=$(cat "$work/held")
rc=0
ZULMAR_HOME=$home "$top/scripts/demo" --port "$held" >"$work/out" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || fail "the demo on the held port $held did not fail"
grep -q "QTS-00315: the agent cannot listen on .*(PORT=$held)" "$work/out" ||
  fail "the demo on the held port $held failed for another reason (exit $rc)"
kill "$holder"; holder=""

port=$(python3 "$top/tests/install/free_port_pair.py")
rc=0
ZULMAR_HOME=$home "$top/scripts/demo" --port "$port" >"$work/out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && grep -q '^demo: job [0-9]* done$' "$work/out" ||
  fail "the demo with --port $port after the failed run did not run its job to done (exit $rc)"
grep -q "^tolvex.spawnaddress = .*(PORT=$((port + 1)))" "$home/network/admin/snmp.zul" ||
  fail "the home's file transfers did not move to port $((port + 1))"

# A home laid out by hand keeps the address it was given.
rm -rf "$home"
"$top/scripts/mkhome" "$home" --port "$held" >/dev/null
rc=0
ZULMAR_HOME=$home "$top/scripts/demo" --port "$port" >"$work/out" 2>&1 || rc=$?
[ "$rc" -eq 2 ] && grep -q "demo: the home $home listens at .*(PORT=$held)), not port $port" "$work/out" ||
  fail "the demo moved a home it did not lay out, or did not say why it refused it (exit $rc)"
echo "demo port road: after a run on a held port, scripts/demo --port ran its job to done"
