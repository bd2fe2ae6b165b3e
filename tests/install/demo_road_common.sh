# Sourced by the demo's road tests once top (the tree) and road (the test's
# name) are set. The demo makes a throw-away account, so a road runs as root
# only: elsewhere it is skipped, and under CI=true, where it must run, it
# fails. The optimised build is reused: ZULMAR_BUILD names it (default: the
# package's build when there is one, else scripts/build's).
if [ "$(id -u)" -ne 0 ]; then
  echo "$road: skipped: needs root (the demo makes a throw-away account)"
  [ "${CI:-}" = true ] && exit 1
  exit 0
fi
if [ -z "${ZULMAR_BUILD:-}" ] && [ -f "$top/build/package/build.ninja" ]; then
  export ZULMAR_BUILD=$top/build/package
fi
