#!/bin/bash
# The resize walk measured as a user meets it, whole processes on a private
# Xvfb (1920 x 1080 x 24): the applet resize_walk (a 1280 x 720 display with
# its own picture and 16 layers) resized in 60 steps to 1920 x 1080 and back.
#   script  ChangeDisplaySize on the open window
#   user    the window resized from outside (xdotool windowsize), each step
#           timed from the request sent (xdotool returned) to the applet's
#           "SizeWindow" line
#   hidden  ChangeDisplaySize on a hidden display
#   long    17 walks (1,020 steps) of "script": the player's peak memory
#           after the first walk and after the last
# Reported: CPU milliseconds a step of the player and of the X server, wall
# milliseconds a step (median, p90, worst). The player runs on CPU
# $PLAYER_CPU (default 2), the server on $SERVER_CPU (default 3). With
# PERF_OUT set, perf records the player's walk into $PERF_OUT.MODE; with
# OPENBOX set, openbox manages the window.
# usage: resize_walk.sh PLAYER APPLETDIR [script|user|hidden|long]...
set -u
player=$(realpath "$1")
applets=$(cd "$2" && pwd)
shift 2
modes=("$@")
[ $# -gt 0 ] || modes=(script user hidden long)
pcpu=${PLAYER_CPU:-2}
scpu=${SERVER_CPU:-3}
tick=$(getconf CLK_TCK)

scratch=$(mktemp -d)
xvfb_pid=
openbox_pid=
cleanup() {
  [ -n "${player_pid:-}" ] && kill "$player_pid" 2>/dev/null
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

taskset -c "$scpu" Xvfb -displayfd 4 -screen 0 1920x1080x24 -nolisten tcp 4>"$scratch/displayfd" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/displayfd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$scratch/displayfd")"
openbox_pid=
if [ -n "${OPENBOX:-}" ]; then
  . "$(dirname "$0")/../../tests/support/openbox.sh"
  start_openbox "$scratch" taskset -c "$scpu"
  openbox_pid=$wm_pid
  wait_openbox
fi

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
wait_line() {
  local deadline=$((SECONDS + 120))
  until grep -qxF -- "$1" "$scratch/run/out" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] && kill -0 "$player_pid" 2>/dev/null || { echo "no \"$1\""; exit 1; }
    sleep 0.01
  done
}
# Median, p90 and worst of the numbers on standard input.
spread() { sort -n | awk '{v[NR] = $1} END {printf "median %.1f p90 %.1f worst %.1f", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], v[NR]}'; }

for mode in "${modes[@]}"; do
  rm -rf "$scratch/run"
  mkdir -p "$scratch/run/tmp"
  cd "$scratch/run" || exit 1
  cp "$applets/resize_walk.qza" .
  case $mode in
    script) touch mode-script ;;
    hidden) touch mode-script hidden ;;
    long) touch mode-script long ;;
  esac
  env LANG=C HOME="$scratch/run" QZ_NO_REALTIME=1 taskset -c "$pcpu" "$player" -DEBUGDEVICE stdout -QUIET \
    -TEMPDIR "$scratch/run/tmp" resize_walk.qza </dev/null >out 2>&1 &
  player_pid=$!
  wait_line "ready 1"
  sleep 0.5
  p0=$(cpu_ticks "$player_pid") x0=$(cpu_ticks "$xvfb_pid")
  perf_pid=
  if [ -n "${PERF_OUT:-}" ]; then
    perf record -q -F 4000 -g -p "$player_pid" -o "$PERF_OUT.$mode" >/dev/null 2>&1 &
    perf_pid=$!
    sleep 0.5
  fi
  steps=60
  case $mode in
    user)
      window=$(xwininfo -root -tree 2>/dev/null | grep -F '"Quazelite": (' | awk '{print $1}' | head -1)
      : >wall
      : >spawn
      # The applet's lines are read as they come, without a process per look.
      exec 5<out
      for k in $(seq 60); do
        if [ "$k" -le 30 ]; then s=$k; else s=$((60 - k)); fi
        w=$((1280 + 640 * s / 30)) h=$((720 + 12 * s))
        t0=$EPOCHREALTIME
        xdotool windowsize "$window" "$w" "$h"
        t1=$EPOCHREALTIME
        deadline=$((SECONDS + 60))
        while :; do
          if IFS= read -r line <&5; then
            [ "$line" = "SizeWindow $w $h" ] && break
          else
            [ "$SECONDS" -lt "$deadline" ] || { echo "no SizeWindow $w $h"; tail -5 out; exit 1; }
            sleep 0.0005
          fi
        done
        t2=$EPOCHREALTIME
        # From the request sent (xdotool returned) to the line.
        awk -v a="$t1" -v b="$t2" 'BEGIN {printf "%.2f\n", (b - a) * 1000}' >>wall
        awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f\n", (b - a) * 1000}' >>spawn
      done
      exec 5<&-
      ;;
    long)
      steps=1020
      touch go-1
      wait_line "ready 2"
      first=$(hwm "$player_pid")
      for r in $(seq 2 17); do
        touch "go-$r"
        [ "$r" -lt 17 ] && wait_line "ready $((r + 1))"
      done
      wait_line done
      echo "long: peak memory ${first} kB after 60 steps, $(hwm "$player_pid") kB after 1020"
      ;;
    *)
      touch go-1
      ;;
  esac
  [ "$mode" = user ] || wait_line done
  p1=$(cpu_ticks "$player_pid") x1=$(cpu_ticks "$xvfb_pid")
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid"
  fi
  [ "$mode" = user ] || sed -n 's/^step [0-9]* //p' out >wall
  awk -v p=$((p1 - p0)) -v x=$((x1 - x0)) -v t="$tick" -v n="$steps" -v m="$mode" \
    'BEGIN {printf "%s: player %.2f ms CPU a step, X server %.2f ms; ", m, p * 1000 / t / n, x * 1000 / t / n}'
  echo "wall ms a step: $(spread <wall)"
  [ "$mode" = user ] && echo "user: xdotool itself (not in the figures above): $(spread <spawn)"
  touch quit
  # A last resize wakes the applet's wait for events.
  [ "$mode" = user ] && xdotool windowsize "$window" 1200 700
  wait "$player_pid"
  player_pid=
  cd / || exit 1
done
