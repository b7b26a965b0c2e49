#!/bin/bash
# A case's clean-up (player_case.sh) signals only processes of its own. A
# peer that ended was reaped by the case's shell, and its number, free
# again, may belong to anything by the time the case stops: on a busy
# machine with 32768 numbers they come round within a minute or two, and
# the SIGTERM then ended another test's X server, player or window manager.
# Here, in a pid namespace of its own (where numbers are handed out as
# asked and nothing else starts processes), a case's peer ends, its number
# goes to a bystander, and the case's exit must leave the bystander running.
# usage: case_cleanup_run.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
unshare_args=(--pid --fork --mount-proc)
[ "$(id -u)" -eq 0 ] || unshare_args=(--user --map-root-user "${unshare_args[@]}")
if ! unshare "${unshare_args[@]}" true 2>/dev/null; then
  echo "SKIP: no pid namespace of our own (unshare)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/go"

# In the namespace: pid 1 runs this, the case runs as its child.
exec unshare "${unshare_args[@]}" /bin/bash -s "$here" "$work" <<'EOF'
set -u
here=$1 work=$2
fail() { echo "FAIL [case_cleanup]: $*"; exit 1; }
# The case: a peer that ended and was reaped, still in its list; then it
# waits (with no process started meanwhile) until told to end.
bash -c '
  case_name=cleanup player=true
  . "$1/player_case.sh"
  true &
  peer=$!
  pids+=("$peer")
  wait "$peer"
  echo "$peer" >"$2/peer"
  read -r _ <"$2/go"
' case "$here" "$work" &
case_pid=$!
for _ in $(seq 1000); do [ -s "$work/peer" ] && break; sleep 0.01; done
[ -s "$work/peer" ] || fail "the case did not start its peer"
peer=$(<"$work/peer")
# The next process made gets the peer's number.
echo $((peer - 1)) >/proc/sys/kernel/ns_last_pid
sleep 60 &
bystander=$!
[ "$bystander" = "$peer" ] || fail "the bystander got the number $bystander, not $peer"
echo end >"$work/go"
wait "$case_pid"
state=gone
[ -r "/proc/$bystander/stat" ] && read -r _ _ state _ <"/proc/$bystander/stat"
kill -KILL "$bystander" 2>/dev/null
case $state in gone | Z) fail "the case's clean-up ended process $bystander, which was not its own" ;; esac
echo "the case's clean-up left process $bystander (its peer's old number) running"
exit 0
EOF
