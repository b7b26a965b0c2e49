#!/bin/bash
# The demo in a window (run under qzxvfb with openbox): Escape ends it at
# once with status 0, in its first and in its second scene. Each case has a
# server of its own. On a machine with no sound device the demo plays
# without its music: it still reaches its scenes.
# usage: qzxvfb demo_escape.sh BUILDDIR escape "SCENE LINE START" [null|none]
set -u
build_dir=$1
. "$(dirname "$0")/../support/openbox.sh"
scratch=$(mktemp -d)
wm_pid=
player_pid=
trap '[ -z "$player_pid" ] || end_job "$player_pid"; [ -z "$wm_pid" ] || end_job "$wm_pid"; rm -rf "$scratch"' EXIT
cd "$scratch"
export LANG=C HOME=$scratch QZ_NO_REALTIME=1
if [ "${4:-null}" = none ]; then
  # A sound card that is not there: opening the sound device fails.
  printf 'pcm.!default { type hw; card 31 }\n' >asound.conf
else
  printf 'pcm.!default { type null }\n' >asound.conf
fi
export ALSA_CONFIG_PATH=$scratch/asound.conf
start_openbox "$scratch"
wait_openbox

# ends WAIT_FOR ACTION: plays the demo until its output has the line
# WAIT_FOR, does ACTION to its window and expects the player gone with
# status 0 well before the demo's own end.
ends() {
  local wait_for=$1 action=$2 window t0 t1 status
  "$build_dir/QuazelitePlayer" -DEBUGDEVICE stdout "$build_dir/demo/demo.qza" >out 2>&1 </dev/null &
  player_pid=$!
  for _ in $(seq 1 1200); do
    grep -q "^$wait_for" out && break
    job_running "$player_pid" || break
    sleep 0.05
  done
  if ! grep -q "^$wait_for" out; then
    if job_running "$player_pid"; then
      echo "FAIL: no \"$wait_for\" in 60 s"
    else
      wait "$player_pid"
      echo "FAIL: the demo ended (status $?) before \"$wait_for\""
    fi
    cat out
    exit 1
  fi
  window=$(xdotool search --name '^Quazelite demo$' | head -n 1)
  t0=$(date +%s%N)
  case $action in
    escape) xdotool key --window "$window" Escape ;;
  esac
  # Ten seconds: far more than Escape needs on a busy machine, and less than
  # the demo still has to play (it ends by itself about 20 s after it began),
  # so a demo that ignores Escape fails here and does not show "The end".
  local deadline=$((SECONDS + 10))
  while job_running "$player_pid" && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.01
  done
  t1=$(date +%s%N)
  if job_running "$player_pid"; then
    echo "FAIL: the demo still runs 10 s after $action at \"$wait_for\""
    exit 1
  fi
  wait "$player_pid"
  status=$?
  player_pid=
  [ $status -eq 0 ] || { echo "FAIL: status $status after $action"; cat out; exit 1; }
  grep -q "The end" out && { echo "FAIL: the demo ran to its end instead"; exit 1; }
  echo "$action at \"$wait_for\": ended after $(( (t1 - t0) / 1000000 )) ms"
}
ends "$3" "$2"
