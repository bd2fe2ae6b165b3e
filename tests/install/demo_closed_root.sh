#!/usr/bin/env bash
# The README's first command as root from a tree other accounts cannot reach,
# as a clone under /root or under a mktemp -d folder is: scripts/demo must run
# its job to "done" under its throw-away account. The tree's top directory is
# made 0700 for the run (what such a folder does to everything below it) and
# given its mode back at the end. The optimised build is reused: ZULMAR_BUILD
# names it (default: the package's build when there is one, else scripts/build's).
# Under CI=true a run that cannot happen here (not root) fails; elsewhere it is
# skipped.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "demo road: skipped: needs root (the demo makes a throw-away account)"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
if [ -z "${ZULMAR_BUILD:-}" ] && [ -f "$top/build/package/build.ninja" ]; then
  export ZULMAR_BUILD=$top/build/package
fi

# A port pair nobody holds, below the kernel's range of free ports.
port=$(python3 - <<'PY'
import random, socket
for _ in range(200):
    p = random.randrange(20000, 30000, 2)
    try:
        socks = []
        for q in (p, p + 1):
            s = socket.socket(); s.bind(("127.0.0.1", q)); socks.append(s)
        print(p); break
    except OSError:
        pass
    finally:
        for s in socks: s.close()
PY
)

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
