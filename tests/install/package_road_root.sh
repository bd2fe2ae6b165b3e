#!/usr/bin/env bash
# package_road_root.sh DEB SOURCE [PANEL_ROAD]
# The Debian package as an administrator and a C developer use it, following
# the guides (README.md's tour, docs/admin-guide.md "Installing"), on this
# machine: installs DEB with apt-get; starts the agent the guide's way without
# systemd; admits a console and runs a job through it; precompiles, compiles
# and runs the README's program as an ordinary account in an empty directory
# without ZULMAR_HOME; stops and starts the agent through the panel's agent
# control (PANEL_ROAD, tests/install/panel_road.cpp); reinstalls the package
# over the running agent (prerm stops it, postinst starts it again); removes
# the package with the agent running (prerm stops it; the home and key stay)
# and purges it with a database in the home (which stays, and is named). A PAM
# service /etc/pam.d/zulmaragent that was there before (scripts/setup's) comes
# back from the purge byte for byte, with its mode and owner; without one the
# purge leaves none: the road goes once with the machine's own state and once,
# installing and purging again, with the other.
# Run by scripts/package --check as root on a machine without the package;
# prints "skip" and exits 0 elsewhere. Leaves the machine as it found it: what
# the package keeps after a purge (the group zulmar, the agents' ipc directory
# /run/zulmar) goes too when the road made it, and the PAM service is as it was.
set -euo pipefail
deb=$1 src=$2 panel_road=${3:-}
. "$(dirname "$0")/road_steps.sh"
say() { echo "package road: $*"; }
[ "$(id -u)" -eq 0 ] || { say "skip: needs root"; exit 0; }
if dpkg-query -W -f='${Status}' zulmar 2>/dev/null | grep -qv '^unknown\|not-installed'; then
  say "skip: the package zulmar is on this machine already ($(dpkg-query -W -f='${Status}' zulmar))"
  exit 0
fi
if [ -e /var/lib/zulmar ] || [ -e /etc/zulmar ]; then
  say "skip: /var/lib/zulmar or /etc/zulmar exists already"
  exit 0
fi

work=$(mktemp -d /tmp/zulmar-package-road.XXXXXX)
chmod 0711 "$work"
account="" installed=0
# The PAM service the test set-up may have put in place before the package owned it.
pam=/etc/pam.d/zulmaragent pam_saved=""
if [ -e "$pam" ]; then pam_saved=$work/pam.d-zulmaragent; cp -a "$pam" "$pam_saved"; fi
# What the package or its agent make and a purge leaves, when they are not there yet.
group_made=0 ipc_made=0
getent group zulmar > /dev/null || group_made=1
[ -e /run/zulmar ] || ipc_made=1
export DEBIAN_FRONTEND=noninteractive
cleanup() {
  if [ "$installed" = 1 ]; then apt-get purge -y -q zulmar > "$work/cleanup.log" 2>&1 || true; fi
  # The PAM service as the road found it, whatever step failed: its bytes, mode and owner, or none.
  if [ -n "$pam_saved" ]; then cp -a "$pam_saved" "$pam" || true; else rm -f "$pam"; fi
  pkill_agents
  rm -rf /var/lib/zulmar /etc/zulmar
  [ -n "$account" ] && userdel -r "$account" 2>/dev/null || true
  [ "$group_made" = 1 ] && getent group zulmar > /dev/null && { groupdel zulmar || true; }
  [ "$ipc_made" = 1 ] && rm -rf /run/zulmar
  rm -rf "$work"
}
# Agents of the package's binary left by a failed step.
pkill_agents() {
  [ -e /usr/bin/zulmaragent ] || return 0
  start-stop-daemon --stop --quiet --oknodo --exec /usr/bin/zulmaragent --retry TERM/30/KILL/5 || true
}
trap cleanup EXIT
fail() {
  echo "package road: FAIL: $*" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "== $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}
# The service's agent: the process that holds the home's instance lock, if it runs.
agent_pid() {
  local pid
  pid=$(sed -n '1s/^\([0-9][0-9]*\).*/\1/p' /var/lib/zulmar/network/agent/zulmaragent.pid 2>/dev/null || true)
  [ -n "$pid" ] && start-stop-daemon --status --pid "$pid" --exec /usr/bin/zulmaragent && echo "$pid"
  return 0
}
# Everything as a fresh root login would have it: no ZULMAR_HOME, the console's key under HOME.
export HOME=$work/root
mkdir -m 0700 "$HOME"
unset ZULMAR_HOME ZULMAR_CONSOLE ZULMAR_CONSOLE_KEY ZULMAR_IPC_DIR XKP_ADMIN ZULMAR_MESSAGES
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# Installing: the guide's command.
apt-get install -y -q --no-install-recommends "$deb" > "$work/install.log" 2>&1 || fail "apt-get install"
installed=1
[ "$(stat -c %a /etc/zulmar/queue.key)" = 600 ] || fail "the queue key is not 0600"
grep -qx 'ZULMAR_HOME=/var/lib/zulmar' /etc/default/zulmaragent || fail "/etc/default/zulmaragent names no home"
[ -f /var/lib/zulmar/network/admin/snmp.zul ] || fail "the service's home is not laid out"

# The agent, started the guide's way without systemd: the service's home and key.
setsid -f zulmaragent < /dev/null > "$work/agent.log" 2>&1
zulconsole admit ann --admin > "$work/admit.log" 2>&1 || fail "zulconsole admit"
[ -f "$HOME/.config/zulmar/consoles/ann.key" ] || fail "the console's key is not where admit says"
export ZULMAR_CONSOLE=ann
answers 60 zulconsole getagentinfo --timeout 5 || fail "the agent did not come up"
first=$(agent_pid)
[ -n "$first" ] || fail "no agent holds the home's lock"

# A job under an account made for it, its reports at a listening console.
account=zulroad$$
useradd -m -s /bin/sh "$account"
(umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$work/account.pw")
echo "$account:$(cat "$work/account.pw")" | chpasswd
job=$(run_job "$work" ann "$account" 2 'puts [exec id -un]; return done' zulconsole)
grep -q "\"job_id\":$job,.*\"status\":4," "$work/reports.log" || fail "job $job did not report its start"
grep -q "\"job_id\":$job,.*\"status\":10," "$work/reports.log" || fail "job $job did not report done"

# The README's program: its commands as they stand there, run by an ordinary
# account in an empty directory.
dev=/home/$account/dev
runuser -u "$account" -- mkdir "$dev"
sed -n '/^    zuldbadm create items.db$/,/^    \.\/items$/p' "$src/README.md" | sed 's/^    //' > "$work/readme-developer.sh"
grep -q '^kazc items.pc lines=yes$' "$work/readme-developer.sh" || fail "README.md gives no kazc command for items.pc"
chmod a+r "$work/readme-developer.sh"
(cd "$dev" && runuser -u "$account" -- env -u ZULMAR_HOME sh -e "$work/readme-developer.sh") \
  > "$work/developer.log" 2>&1 || fail "the README's developer commands"
grep -qx 'item: quill' "$work/developer.log" || fail "the README's program did not print its row"

# The panel's agent control: stops the agent and starts its own with the service's key.
if [ -n "$panel_road" ]; then
  "$panel_road" /usr/bin/zulmaragent /var/lib/zulmar /usr/bin/zulconsole showschedule > "$work/panel.log" 2>&1 ||
    fail "the panel's agent control"
  [ -z "$(agent_pid)" ] || fail "an agent still serves the home after the panel's stop"
  setsid -f zulmaragent < /dev/null > "$work/agent2.log" 2>&1
  answers 60 zulconsole showschedule --timeout 5 || fail "the agent did not come up again"
fi

# An upgrade (the same package again): prerm stops the agent, postinst starts it again.
before=$(agent_pid)
[ -n "$before" ] || fail "no agent runs before the reinstall"
apt-get install -y -q --reinstall --no-install-recommends "$deb" > "$work/reinstall.log" 2>&1 || fail "apt-get install --reinstall"
start-stop-daemon --status --pid "$before" --exec /usr/bin/zulmaragent && fail "the reinstall left the old agent running"
answers 60 zulconsole showschedule --timeout 5 || fail "the agent did not start again after the reinstall"

# Removal with the agent running, then a purge with a database the administrator made.
zuldbadm create /var/lib/zulmar/database/sales.db > "$work/db.log" 2>&1 || fail "zuldbadm create"
running=$(agent_pid)
[ -n "$running" ] || fail "no agent runs before the removal"
apt-get remove -y -q zulmar > "$work/remove.log" 2>&1 || fail "apt-get remove"
# (The binary is gone: the process is looked for by its id alone.)
[ -e /proc/"$running" ] && fail "the removal left the agent $running running"
[ -f /etc/zulmar/queue.key ] && [ -f /var/lib/zulmar/network/admin/snmp.zul ] || fail "the removal took the home or the key"
apt-get purge -y -q zulmar > "$work/purge.log" 2>&1 || fail "apt-get purge"
installed=0
[ ! -e /etc/zulmar ] || fail "the purge left /etc/zulmar"
[ ! -e /var/lib/zulmar/network ] || fail "the purge left the agent's state"
[ -f /var/lib/zulmar/database/sales.db ] || fail "the purge removed the administrator's database"
grep -q '/var/lib/zulmar' "$work/purge.log" || fail "the purge did not say where the database stays"
rm -rf /var/lib/zulmar

# The PAM service after a purge: the one there before the package, as it was, or none.
# $1 the copy of the one before ("" for none), $2 what the purge's step is called.
pam_as_before() {
  if [ -n "$1" ]; then
    [ -f "$pam" ] || fail "$2 removed the PAM service $pam that was there before the package"
    cmp -s "$1" "$pam" || fail "$2 left another $pam than the one before the package"
    [ "$(stat -c '%a %U %G' "$1")" = "$(stat -c '%a %U %G' "$pam")" ] ||
      fail "$2 left $pam with mode and owner $(stat -c '%a %U %G' "$pam"), not $(stat -c '%a %U %G' "$1")"
  else
    [ ! -e "$pam" ] || fail "$2 left a PAM service $pam on a machine that had none"
  fi
}
pam_as_before "$pam_saved" "the purge"

# Install and purge again with the PAM service's other state: none when the
# machine had one, else the one scripts/setup installs.
other=""
if [ -n "$pam_saved" ]; then
  rm -f "$pam"
else
  install -m 0644 "$src/dist/pam.d-zulmaragent" "$pam"
  other=$work/pam.d-zulmaragent.setup
  cp -a "$pam" "$other"
fi
apt-get install -y -q --no-install-recommends "$deb" > "$work/install2.log" 2>&1 || fail "apt-get install (again)"
installed=1
[ -f "$pam" ] || fail "the package installed no PAM service"
apt-get purge -y -q zulmar > "$work/purge2.log" 2>&1 || fail "apt-get purge (again)"
installed=0
pam_as_before "$other" "the second purge"
[ ! -e /etc/zulmar ] || fail "the second purge left /etc/zulmar"
rm -rf /var/lib/zulmar
if [ -n "$pam_saved" ]; then cp -a "$pam_saved" "$pam"; else rm -f "$pam"; fi
say "installed, agent and job, the README's program, the panel's control, reinstall, remove and purge, the PAM service kept or none left: ok"
