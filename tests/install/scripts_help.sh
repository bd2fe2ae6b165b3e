#!/usr/bin/env bash
# Every script of scripts/ answers --help and -h with its usage on standard
# output, exit status 0, and does nothing else: it is run from a copy of the
# tree with stand-ins for the tools a script would start (cmake, ctest, cpack,
# apt-get, useradd, install, python3, ...) ahead on the PATH, each of which
# notes that it was called; none may be, and the copy must stay as it was (no
# build folder, no home).
#   scripts_help.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d /tmp/zulmar-scripts-help.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "scripts help: $*" >&2; exit 1; }

mkdir "$work/tree" "$work/stand-ins"
cp -R "$src/scripts" "$src/.ci" "$src/CMakeLists.txt" "$work/tree/"
for tool in cmake ctest cpack ninja make apt-get dpkg-query dpkg-deb lintian useradd userdel chpasswd \
            install runuser python3 git; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/stand-ins/$tool"
  chmod +x "$work/stand-ins/$tool"
done
listing() { (cd "$work/tree" && find . -printf '%p %y %s\n' | sort); }
before=$(listing)

for script in setup build test bench package demo mkhome; do
  for word in --help -h; do
    rc=0
    (cd "$work/tree" && PATH=$work/stand-ins:$PATH ZULMAR_HOME=$work/tree/home \
       "scripts/$script" "$word" >"$work/out" 2>"$work/err") || rc=$?
    what="scripts/$script $word"
    [ "$rc" -eq 0 ] || fail "$what: exit status $rc: $(cat "$work/err")"
    grep -Eq "^usage: (scripts/)?$script( |$)" <(head -n 1 "$work/out") ||
      fail "$what: no usage on its first line: $(head -n 3 "$work/out")"
    [ ! -s "$work/err" ] || fail "$what wrote to standard error: $(cat "$work/err")"
    [ ! -e "$work/called" ] || fail "$what started $(cat "$work/called")"
    [ "$(listing)" = "$before" ] || fail "$what changed the tree: $(diff <(echo "$before") <(listing) || true)"
  done
done

# run COMMAND...: runs COMMAND in the copy with the stand-ins; rc, out, err.
run() {
  rc=0
  (cd "$work/tree" && PATH=$work/stand-ins:$PATH ZULMAR_HOME=$work/tree/home \
     "$@" >"$work/out" 2>"$work/err") || rc=$?
}
# nothing_done WHAT: no tool started, the copy as it was.
nothing_done() {
  [ ! -e "$work/called" ] || fail "$1 started $(cat "$work/called")"
  [ "$(listing)" = "$before" ] || fail "$1 changed the tree: $(diff <(echo "$before") <(listing) || true)"
}

# Arguments that ask for help or are wrong, wherever they stand: (expected
# status) (arguments...). Help prints the usage on standard output; a refusal
# prints it on standard error.
while read -r want args; do
  # shellcheck disable=SC2086
  run scripts/mkhome $args
  what="scripts/mkhome $args"
  [ "$rc" -eq "$want" ] || fail "$what: exit status $rc, not $want: $(cat "$work/err")"
  if [ "$want" -eq 0 ]; then
    head -n 1 "$work/out" | grep -q '^usage: scripts/mkhome DIR' || fail "$what: no usage: $(cat "$work/out")"
  else
    grep -q '^usage: scripts/mkhome DIR' "$work/err" || fail "$what: no usage on standard error: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "$what wrote to standard output: $(cat "$work/out")"
  fi
  nothing_done "$what"
done <<'CASES'
0 home --help
0 home --port 2000 -h
0 --port --help
2 --bogus
2 home --bogus
2 home --port
2 home other
2 -x home
CASES

# .ci/run --help names its steps and runs none (scripts/setup and python3 would
# note a step run).
run .ci/run --help
[ "$rc" -eq 0 ] || fail ".ci/run --help: exit status $rc: $(cat "$work/err")"
head -n 1 "$work/out" | grep -q '^usage: .ci/run' || fail ".ci/run --help: no usage: $(cat "$work/out")"
grep -q 'check-borrowed' "$work/out" || fail ".ci/run --help names no step: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail ".ci/run --help wrote to standard error: $(cat "$work/err")"
nothing_done ".ci/run --help"
run .ci/run --bogus
[ "$rc" -eq 2 ] || fail ".ci/run --bogus: exit status $rc"
nothing_done ".ci/run --bogus"

# Over an existing home mkhome keeps the home's port and says so on standard
# error; standard output stays the home's path alone.
home=$work/home
"$src/scripts/mkhome" "$home" --port 2100 >/dev/null
rc=0
"$src/scripts/mkhome" "$home" --port 2200 >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 0 ] || fail "mkhome over a home: exit status $rc: $(cat "$work/err")"
[ "$(cat "$work/out")" = "$(cd "$home" && pwd)" ] || fail "mkhome over a home printed: $(cat "$work/out")"
grep -q 'PORT=2100)' "$home/network/admin/snmp.zul" || fail "mkhome over a home changed its port"
grep -q 'port stays 2100 (--port 2200 not applied' "$work/err" ||
  fail "mkhome over a home did not say its port stays: $(cat "$work/err")"

# The installed copy names itself zulmkhome in its usage (the install copies
# the script under that name, with the version written in).
sed 's/@ZULMAR_VERSION_FULL@/9.9.9/' "$src/scripts/mkhome" >"$work/zulmkhome"
chmod +x "$work/zulmkhome"
rc=0
"$work/zulmkhome" --bogus >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 2 ] && grep -q '^usage: zulmkhome DIR' "$work/err" ||
  fail "zulmkhome --bogus: status $rc: $(cat "$work/err")"
"$work/zulmkhome" --version | grep -qx 'zulmkhome (Zulmar) 9.9.9' || fail "zulmkhome --version is not its own"
echo "scripts help: every script printed its usage and did nothing else"
