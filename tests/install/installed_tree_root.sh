#!/usr/bin/env bash
# installed_tree_root.sh BUILD SOURCE [PROGRAM_CFLAGS [VERSION]]
# Installs the build into a scratch prefix with DESTDIR and uses the installed
# tree alone, with nothing of the build tree on any path: lays out a home with
# zulmkhome, starts zulmaragent, runs a job under a throw-away account and stops
# the agent; makes a SQLite database with zuldbadm, precompiles an embedded-SQL
# program with kazc, compiles and links it with pkg-config's flags for zulrt
# and runs it; every installed program answers --version with VERSION. Needs root (the account); prints "skip" and exits 77 otherwise.
set -euo pipefail
build=$1 src=$2 cflags=${3:-} version=${4:-}
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root"; exit 77; }

work=$(mktemp -d /tmp/zulmar-installed.XXXXXX)
agent="" listener="" account=""
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
  if [ -n "$agent" ]; then kill -TERM "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; fi
  [ -n "$account" ] && userdel "$account" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; tail -20 "$f" >&2; }; done; exit 1; }
chmod 0711 "$work"

prefix=/opt/zulmar-check
DESTDIR=$work/dest cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || fail "cmake --install"
tree=$work/dest$prefix
chmod -R go+rX "$work/dest"
for f in bin/zulmaragent bin/tolvexc bin/tolvexf bin/tolvexj bin/zulconsole bin/kazc bin/zuldbadm \
         bin/zulpgdict bin/nnresolve bin/zulmkhome share/zulmar/messages share/zulmar/scripts/zulinit.tcl \
         share/zulmar/mibs/standard.mib share/snmp/mibs/ZULMAR-AGENT-MIB.txt share/man/man8/zulmaragent.8.gz \
         share/man/man1/kazc.1.gz; do
  [ -e "$tree/$f" ] || fail "the installed tree lacks $f"
done
pc=$(find "$tree" -name zulrt.pc | head -n 1)
[ -n "$pc" ] || fail "the installed tree lacks zulrt.pc"
lib=$(dirname "$(find "$tree" -name 'libzulrt.so.1' | head -n 1)")
[ -d "$lib" ] || fail "the installed tree lacks libzulrt.so.1"

# Nothing of the build tree from here on: a clean environment, the installed
# programs first on PATH, and no installed program that names the build tree
# as a place to load from.
for p in "$tree"/bin/*; do
  if readelf -d "$p" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
    fail "$p loads from the build tree"
  fi
done
# The sanitizer settings of the test run pass through (a sanitizer build).
san=(ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}")
run() { env -i PATH="$tree/bin:/usr/bin:/bin" HOME="$work" LANG=C "${san[@]}" "$@"; }

# Every installed program, the home maker too (no source tree to read it from), names the product version.
if [ -n "$version" ]; then
  for p in "$tree"/bin/*; do
    name=$(basename "$p")
    got=$(run "$p" --version 2>&1) || fail "$name --version: $got"
    [ "$got" = "$name (Zulmar) $version" ] || fail "$name --version: $got"
  done
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); p=s.getsockname()[1]; s.close(); print(p)')
home=$work/home
run zulmkhome "$home" --port "$port" > "$work/mkhome.log" 2>&1 || fail "zulmkhome"
(umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$work/queue.key")
run ZULMAR_HOME="$home" zulconsole admit check --key-file "$work/check.key" > "$work/admit.log" 2>&1 || fail "admit"
con() { run ZULMAR_HOME="$home" ZULMAR_CONSOLE=check ZULMAR_CONSOLE_KEY="$work/check.key" zulconsole "$@"; }

env -i PATH="$tree/bin:/usr/bin:/bin" HOME="$work" LANG=C "${san[@]}" ZULMAR_HOME="$home" \
  "$tree/bin/zulmaragent" password_file="$work/queue.key" > "$work/agent.log" 2>&1 &
agent=$!
up=0
for _ in $(seq 60); do
  if con getagentinfo --timeout 5 > "$work/info.log" 2>&1; then up=1; break; fi
  kill -0 "$agent" 2>/dev/null || break
  sleep 1
done
[ "$up" = 1 ] || fail "the installed agent did not come up"

account=zulinst$$
useradd -M -N -d /nonexistent -s /usr/sbin/nologin "$account"
(umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$work/account.pw")
echo "$account:$(cat "$work/account.pw")" | chpasswd
con listen "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))" --count 1 --timeout 120 \
  > "$work/reports.log" 2> "$work/listener.log" &
listener=$!
address=""
for _ in $(seq 50); do
  address=$(sed -n 's/^zulconsole: listening on //p' "$work/listener.log")
  [ -n "$address" ] && break
  sleep 0.2
done
[ -n "$address" ] || fail "the console did not listen"
con setuser check "$address" > "$work/setuser.log" 2>&1 || fail "setuser"
job=$(con schedulejob --user "$account" --password-file "$work/account.pw" --owner check \
        --schedule "/R=I" --inline 'puts "ran as [exec id -un]"; return installed') || fail "schedulejob"
wait "$listener" || true
listener=""
grep -q "\"job_id\":$job,.*\"status\":10," "$work/reports.log" || fail "job $job did not report done"
kill -TERM "$agent"
wait "$agent" || fail "the agent did not stop cleanly"
agent=""

# An embedded-SQL program from the installed precompiler and library.
db=$work/report.db
run zuldbadm create "$db" > "$work/db.log" 2>&1 || fail "zuldbadm create"
echo quill | run zuldbadm user "$db" clerk --password-stdin >> "$work/db.log" 2>&1 || fail "zuldbadm user"
sqlite3 "$db" < "$src/tests/fixtures/esql/schema.sql" || fail "schema"
cp "$src/tests/fixtures/esql/report.pc" "$work/"
(cd "$work" && run ZULMAR_HOME="$home" kazc report.pc > "$work/kazc.log" 2>&1) || fail "kazc"
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zulrt) || fail "pkg-config"
# shellcheck disable=SC2086
(cd "$work" && run cc $cflags -o report report.c $flags -Wl,-rpath,"$lib" > "$work/cc.log" 2>&1) || fail "cc"
run "$work/report" "$db" > "$work/report.log" 2>&1 || fail "the program failed"
diff -u "$src/tests/fixtures/esql/report.out" "$work/report.log" > "$work/diff.log" || fail "the program's output differs"
echo "installed tree: agent, job $job and a precompiled program ran from $tree"
