#!/usr/bin/env bash
# Several scripts/mkhome on one home at once, as two set-ups or a demo beside a
# test may start them: every run succeeds, nothing is written into the tree the
# home links to or copies from, and the home holds one sound link or copy of
# the catalogues and of the scripts. Both ways are run: a tree other accounts
# reach (links) and one in a private folder (copies); each several times, on a
# new home and again on the home just made.
#   mkhome_at_once.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/zulmar-mkhome-once.XXXXXX)
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "mkhome at once: $*" >&2; exit 1; }

# tree DIR: a copy of what mkhome reads from a source tree.
tree() {
  mkdir -p "$1/scripts" "$1/dist"
  cp -R "$src/scripts/mkhome" "$src/scripts/tcl" "$src/scripts/mibs" "$1/scripts/"
  cp -R "$src/messages" "$1/"
  cp "$src/CMakeLists.txt" "$1/"
  [ -d "$src/dist/include" ] && cp -R "$src/dist/include" "$1/dist/"
  chmod -R go+rX,go-w "$1"
}
listing() { (cd "$1" && find . -printf '%p %y %l\n' | sort); }

# at_once TREE HOME: three mkhome on HOME together; each must succeed.
at_once() {
  local pids=() n failed=""
  for n in 1 2 3; do
    "$1/scripts/mkhome" "$2" --port 24680 >"$work/out.$n" 2>&1 &
    pids+=($!)
  done
  for n in 1 2 3; do
    wait "${pids[$((n - 1))]}" || failed="$failed $(cat "$work/out.$n")"
  done
  [ -z "$failed" ] || fail "a run failed:$failed"
}

# sound TREE HOME WAY: HOME's messages and scripts are one link to (WAY=link)
# or one full copy of (WAY=copy) TREE's, with nothing more in them.
sound() {
  local name from
  for name in messages scripts; do
    from=$1/messages
    [ "$name" = scripts ] && from=$1/scripts/tcl
    if [ "$3" = link ]; then
      [ -L "$2/$name" ] || fail "$2/$name is not a link"
      [ "$(readlink "$2/$name")" = "$from" ] || fail "$2/$name links to $(readlink "$2/$name")"
    else
      [ -d "$2/$name" ] && [ ! -L "$2/$name" ] && [ -e "$2/$name/.zulmkhome-copy" ] ||
        fail "$2/$name is not a copy"
      diff -r -x .zulmkhome-copy "$from" "$2/$name" >/dev/null || fail "$2/$name differs from $from"
    fi
  done
  grep -q '^tolvex.address = .*(PORT=24680)' "$2/network/admin/snmp.zul" || fail "$2 has no parameter file"
}

for way in link copy; do
  top=$work/$way
  mkdir -m 0755 "$top"
  tree "$top/tree"
  # A private folder above the tree closes it to other accounts.
  [ "$way" = copy ] && chmod 0700 "$top"
  before=$(listing "$top/tree")
  for round in 1 2 3 4 5; do
    home=$work/home-$way-$round
    at_once "$top/tree" "$home"
    at_once "$top/tree" "$home"
    [ "$(listing "$top/tree")" = "$before" ] || {
      diff <(echo "$before") <(listing "$top/tree") >&2 || true
      fail "the tree changed ($way, round $round)"
    }
    sound "$top/tree" "$home" "$way"
  done
done
echo "mkhome at once: every run left the tree as it was and the home sound"
