#!/usr/bin/env bash
# The README's first command as root from a tree other accounts cannot reach,
# as a clone under /root or under a mktemp -d folder is: scripts/demo must run
# its job to "done" under its throw-away account. The tree's top directory is
# made 0700 for the run (what such a folder does to everything below it) and
# given its mode back at the end. As root only, on the optimised build
# (demo_road_common.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
road="demo road"
. "$top/tests/install/demo_road_common.sh"

port=$(python3 "$top/tests/install/free_port_pair.py")

mode=$(stat -c %a "$top")
home=$top/build/demo-road-home
out=$(mktemp /tmp/zulmar-demo-road.XXXXXX)
trap 'chmod "$mode" "$top"; rm -rf "$home" "$out"' EXIT
rm -rf "$home"
chmod 0700 "$top"
rc=0
ZULMAR_HOME=$home "$top/scripts/demo" --port "$port" >"$out" 2>&1 || rc=$?
if [ "$rc" -ne 0 ] || ! grep -q '^demo: job [0-9]* done$' "$out" || ! grep -q '"hello from zuldemo' "$out"; then
  echo "demo road: scripts/demo from a closed tree did not run its job to done (exit $rc):" >&2
  sed 's/^/    /' "$out" >&2
  exit 1
fi
echo "demo road: scripts/demo from a closed tree ran its job to done"
