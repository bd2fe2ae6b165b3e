#!/usr/bin/env bash
# installed_tree_root.sh BUILD SOURCE [PROGRAM_CFLAGS [VERSION [PANEL_ROAD]]]
# Installs the build with `cmake --install --prefix` into a scratch prefix and
# uses the installed tree alone, with nothing of the build tree on any path and
# no ZULMAR_HOME anywhere:
# - the install writes nothing outside the prefix, and its unit and settings
#   file name the prefix's programs, home and key;
# - zulmkhome lays out the home the settings file names; a console is admitted
#   into it; zulmaragent, started without a home or a key, serves it with the
#   installed key; a job runs under a throw-away account;
# - the panel's agent control (PANEL_ROAD, tests/install/panel_road.cpp) stops
#   that agent and starts its own on the same queues, which opens them only
#   with the same key;
# - kazc precompiles, as the job account in an empty directory, a program that
#   is then compiled and linked with pkg-config's flags for zulrt and run, and
#   a C error of a program precompiled with lines=yes is reported at its .pc
#   line;
# - every installed program answers --version with VERSION.
# Needs root (the account); prints "skip" and exits 77 otherwise.
set -euo pipefail
build=$1 src=$2 cflags=${3:-} version=${4:-} panel_road=${5:-}
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root"; exit 77; }
. "$(dirname "$0")/road_steps.sh"

# Not under /tmp: the agent refuses a key with a directory on its way that
# other accounts may write, and /tmp is one (sticky or not).
work=$(mktemp -d /var/lib/zulmar-installed.XXXXXX)
agent="" account=""
cleanup() {
  if [ -n "$agent" ]; then kill -TERM "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; fi
  [ -n "$account" ] && userdel "$account" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; tail -20 "$f" >&2; }; done; exit 1; }
chmod 0711 "$work"

# The configured prefix must see nothing of this install.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
outside=("$configured/etc/default/zulmaragent" "$configured/etc/pam.d/zulmaragent"
         "$configured/lib/systemd/system/zulmaragent.service")
before=$(ls -d "${outside[@]}" 2>/dev/null || true)

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || fail "cmake --install"
chmod -R go+rX "$prefix"
[ "$(ls -d "${outside[@]}" 2>/dev/null || true)" = "$before" ] || fail "the install wrote outside $prefix"
for f in bin/zulmaragent bin/tolvexc bin/tolvexf bin/tolvexj bin/tolvexr bin/zulconsole bin/kazc bin/zuldbadm \
         bin/zulpgdict bin/nnresolve bin/zulmkhome share/zulmar/messages share/zulmar/scripts/zulinit.tcl \
         share/zulmar/mibs/standard.mib share/zulmar/kaz22/c/include/sqlca.h \
         share/snmp/mibs/ZULMAR-AGENT-MIB.txt share/man/man8/zulmaragent.8.gz share/man/man1/kazc.1.gz \
         etc/default/zulmaragent etc/pam.d/zulmaragent lib/systemd/system/zulmaragent.service; do
  [ -e "$prefix/$f" ] || fail "the installed tree lacks $f"
done
pc=$(find "$prefix" -name zulrt.pc | head -n 1)
[ -n "$pc" ] || fail "the installed tree lacks zulrt.pc"
lib=$(dirname "$(find "$prefix" -name 'libzulrt.so.1' | head -n 1)")
[ -d "$lib" ] || fail "the installed tree lacks libzulrt.so.1"

# The unit and the settings name this prefix's places.
unit=$prefix/lib/systemd/system/zulmaragent.service
settings=$prefix/etc/default/zulmaragent
home=$prefix/var/lib/zulmar
key=$prefix/etc/zulmar/queue.key
grep -qxF "ExecStart=$prefix/bin/zulmaragent password_file=\${ZULMAR_KEY_FILE}" "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
grep -qxF "EnvironmentFile=-$settings" "$unit" || fail "the unit does not read $settings"
grep -qxF "ZULMAR_HOME=$home" "$settings" || fail "$settings does not name $home"
grep -qxF "ZULMAR_KEY_FILE=$key" "$settings" || fail "$settings does not name $key"

# Nothing of the build tree from here on: a clean environment, the installed
# programs first on PATH, and no installed program that names the build tree
# as a place to load from.
for p in "$prefix"/bin/*; do
  if readelf -d "$p" 2>/dev/null | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
    fail "$p loads from the build tree"
  fi
done
# The sanitizer settings of the test run pass through (a sanitizer build).
san=(ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}")
run() { env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" LANG=C "${san[@]}" "$@"; }

# Every installed program, the home maker too (no source tree to read it from), names the product version.
if [ -n "$version" ]; then
  for p in "$prefix"/bin/*; do
    name=$(basename "$p")
    got=$(run "$p" --version 2>&1) || fail "$name --version: $got"
    [ "$got" = "$name (Zulmar) $version" ] || fail "$name --version: $got"
  done
fi

# Without a home laid out, the agent says how to make one.
if run zulmaragent > "$work/nohome.log" 2>&1; then fail "the agent started without a home"; fi
grep -q "zulmkhome $home" "$work/nohome.log" || fail "the agent's refusal does not name zulmkhome $home"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); p=s.getsockname()[1]; s.close(); print(p)')
run zulmkhome "$home" --port "$port" > "$work/mkhome.log" 2>&1 || fail "zulmkhome"
mkdir -p "$(dirname "$key")"
(umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$key")
run zulconsole admit check --key-file "$work/check.key" > "$work/admit.log" 2>&1 || fail "admit"
[ -f "$home/network/admin/consoles/check.key" ] || fail "admit did not write into the installed home"
con() { run ZULMAR_CONSOLE=check ZULMAR_CONSOLE_KEY="$work/check.key" zulconsole "$@"; }

# Started without a home or a key: the installed settings give both.
env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" LANG=C "${san[@]}" zulmaragent > "$work/agent.log" 2>&1 &
agent=$!
answers 60 con getagentinfo --timeout 5 || fail "the installed agent did not come up"

account=zulinst$$
useradd -M -N -d /nonexistent -s /usr/sbin/nologin "$account"
(umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$work/account.pw")
echo "$account:$(cat "$work/account.pw")" | chpasswd
job=$(run_job "$work" check "$account" 2 'puts "ran as [exec id -un]"; return installed' con)
grep -q "\"job_id\":$job,.*\"status\":10," "$work/reports.log" || fail "job $job did not report done"

# The panel's control stops that agent and starts its own on the same queues.
if [ -n "$panel_road" ]; then
  run ZULMAR_CONSOLE=check ZULMAR_CONSOLE_KEY="$work/check.key" "$panel_road" "$prefix/bin/zulmaragent" "$home" \
    "$prefix/bin/zulconsole" showschedule > "$work/panel.log" 2>&1 || fail "the panel's agent control"
  wait "$agent" || fail "the agent stopped by the panel did not end cleanly"
  agent=""
else
  kill -TERM "$agent"
  wait "$agent" || fail "the agent did not stop cleanly"
  agent=""
fi

# An embedded-SQL program from the installed precompiler and library, built by
# an account with no home of the agent's, in a directory of its own.
dev=$work/dev
mkdir "$dev"
chown "$account" "$dev"
db=$dev/report.db
run zuldbadm create "$db" > "$work/db.log" 2>&1 || fail "zuldbadm create"
echo quill | run zuldbadm user "$db" clerk --password-stdin >> "$work/db.log" 2>&1 || fail "zuldbadm user"
sqlite3 "$db" < "$src/tests/fixtures/esql/schema.sql" || fail "schema"
chown "$account" "$db"
cp "$src/tests/fixtures/esql/report.pc" "$dev/"
printf '#include <stdio.h>\nEXEC SQL INCLUDE sqlca;\nint main(void)\n{\n  return no_such_name;\n}\n' > "$dev/broken.pc"
chmod a+r "$dev"/*.pc
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs zulrt) || fail "pkg-config"
as_dev() { (cd "$dev" && run setpriv --reuid="$account" --regid=nogroup --clear-groups "$@"); }
as_dev kazc report.pc lines=yes > "$work/kazc.log" 2>&1 || fail "kazc without a home"
# shellcheck disable=SC2086
as_dev cc $cflags -o report report.c $flags -Wl,-rpath,"$lib" > "$work/cc.log" 2>&1 || fail "cc"
as_dev ./report "$db" > "$work/report.log" 2>&1 || fail "the program failed"
diff -u "$src/tests/fixtures/esql/report.out" "$work/report.log" > "$work/diff.log" || fail "the program's output differs"
as_dev kazc broken.pc lines=yes > "$work/kazc-broken.log" 2>&1 || fail "kazc broken.pc"
# shellcheck disable=SC2086
if as_dev cc $cflags -c broken.c $flags > "$work/cc-broken.log" 2>&1; then fail "broken.c compiled"; fi
grep -q '^broken\.pc:5:' "$work/cc-broken.log" || fail "the C error is not reported at broken.pc:5"
echo "installed tree: agent, job $job, the panel's control and a precompiled program ran from $prefix"
