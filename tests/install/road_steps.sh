# Steps the installed tree's road and the package road share; sourced by
# installed_tree_root.sh and package_road_root.sh, which define fail().

# answers TRIES COMMAND...: runs COMMAND once a second until it succeeds
# (returns 0) or TRIES tries have failed (returns 1). Its output is dropped.
answers() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 1
  done
  return 1
}

# run_job WORK OWNER ACCOUNT COUNT SCRIPT CONSOLE...: CONSOLE (a command that
# runs zulconsole as the console OWNER) listens on a free port for COUNT
# reports, registers that address for OWNER and schedules SCRIPT inline under
# ACCOUNT (its password is the first line of WORK/account.pw), to run once now
# and report its start (--flags 4); waits for the reports, which end up in
# WORK/reports.log, and prints the job's id.
run_job() {
  local work=$1 owner=$2 account=$3 count=$4 script=$5
  shift 5
  local listener address="" job
  "$@" listen "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=0))" --count "$count" --timeout 120 \
    > "$work/reports.log" 2> "$work/listener.log" &
  listener=$!
  for _ in $(seq 50); do
    address=$(sed -n 's/^zulconsole: listening on //p' "$work/listener.log")
    [ -n "$address" ] && break
    sleep 0.2
  done
  [ -n "$address" ] || { kill "$listener"; fail "the console did not listen"; }
  "$@" setuser "$owner" "$address" > "$work/setuser.log" 2>&1 || { kill "$listener"; fail "setuser"; }
  job=$("$@" schedulejob --user "$account" --password-file "$work/account.pw" --owner "$owner" \
          --schedule "/R=I" --flags 4 --inline "$script") || { kill "$listener"; fail "schedulejob"; }
  wait "$listener" || true
  echo "$job"
}
