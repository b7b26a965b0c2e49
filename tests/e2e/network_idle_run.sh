#!/bin/bash
# An idle listener sleeps: the player runs net_idle (a server with an
# "OnConnect" handler waiting in WaitEvent) and, once it listens, its script
# thread's context switches and the process's CPU time are read from /proc
# over three seconds; then ten clients connect one after the other and each
# measures the time from its connect to the greeting the handler sends.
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
# Let start-up work settle before measuring.
sleep 0.5
switches() {
  awk '/^(non)?voluntary_ctxt_switches/ {n += $2} END {print n}' "/proc/$player_pid/task/$player_pid/status"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$player_pid/stat"; }
s0=$(switches) c0=$(cpu_ticks)
sleep 3
s1=$(switches) c1=$(cpu_ticks)
wakeups=$((s1 - s0)) ticks=$((c1 - c0))
echo "idle for 3 s: $wakeups context switches of the script thread, $ticks CPU ticks of $(getconf CLK_TCK) a second"
# A 50 Hz poll makes 150 and more; a sleeping thread a handful at most.
[ "$wakeups" -lt 30 ] || fail "the idle listener woke $wakeups times in 3 s"
# 0.3 s of CPU in 3 s would be 10 % of a core.
[ "$ticks" -le $(($(getconf CLK_TCK) * 3 / 10)) ] || fail "the idle listener used $ticks CPU ticks in 3 s"
delays=$(python3 -c '
import socket, sys, time
port = int(open("port.txt").read())
delays = []
for _ in range(10):
    c = socket.socket()
    start = time.monotonic()
    c.connect(("127.0.0.1", port))
    got = b""
    while not got.endswith(b"\n"):
        piece = c.recv(16)
        if not piece: break
        got += piece
    delays.append((time.monotonic() - start) * 1000)
    c.close()
    time.sleep(0.05)
delays.sort()
print("%.1f %.1f" % (delays[len(delays) // 2], delays[-1]))
') || fail "a client failed"
read -r median longest <<<"$delays"
echo "connect to greeting: median $median ms, longest $longest ms"
# A 20-ms poll gives about 10 ms in the median; a woken wait well under 1.
awk -v m="$median" 'BEGIN {exit !(m < 5)}' || fail "OnConnect came $median ms after the connect (median)"
wait "$player_pid"
status=$?
player_pid=
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx "served 10" out || fail "not every client was served"
exit 0
