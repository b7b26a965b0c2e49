#!/bin/bash
# An idle listener sleeps in one poll over every source and a client wakes
# it: the player runs net_idle (a server with an "OnConnect" handler waiting
# in WaitEvent) and, once it listens, network_idle_probe.py counts from /proc
# its wake-ups and CPU time over three seconds of idling, reads the poll its
# script thread sleeps in (the listening socket must be in it, with no time
# limit) and has ten clients connect, each of which must be greeted at the
# cost of one sleep of the script thread. What the kernel counts does not
# change on a busy machine; the delay on the wall clock is only printed.
# usage: qzxvfb network_idle_run.sh PLAYER APPLET
set -u
player=$1
applet=$2
case_name=network_idle
. "$(dirname "$0")/player_case.sh"
need_x
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; [ "${CI:-}" = true ] && exit 1; exit 77; }
env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
  -NOCHDIR "$applet" </dev/null >"$scratch/out" 2>&1 &
player_pid=$!
deadline=$((SECONDS + 120))
until grep -qx listening out 2>/dev/null && [ -s port.txt ]; do
  kill -0 "$player_pid" 2>/dev/null || fail "the player ended before it listened"
  [ "$SECONDS" -lt "$deadline" ] || fail "the player did not listen"
  sleep 0.05
done
result=$(python3 "$e2e_dir/network_idle_probe.py" "$player_pid" "$(cat port.txt)")
probe=$?
printf '%s\n' "$result"
[ "$probe" -eq 0 ] || fail "${result##*$'\n'}"
wait "$player_pid"
status=$?
player_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx "served 10" out || fail "not every client was served"
exit 0
