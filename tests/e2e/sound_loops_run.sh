#!/bin/bash
# A sample played three times with loop and end handlers, on a machine busy
# on every core, many times: every run gets the loop events of all three
# passes, in order, before the end event. The sound goes to ALSA's file
# output into a named pipe that scripts/pace_wav reads at the sound's rate,
# as a sound card takes it (half the runs), or to the null device, which
# takes it at once (the other half).
# usage: qzxvfb sound_loops_run.sh PLAYER APPLETDIR PACE_WAV
set -u
player=$1
applets=$2
pace=$3
case_name=sound_loops
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools python3
. "$e2e_dir/shutdown_load.sh"
trap 'stop_load; stop_case' EXIT
runs=${QZ_LOOP_RUNS:-12}
jobs=4
want="events loop 1 0 loop 2 200 loop 3 400 end 3 600"
python=$(python3 -c 'import sys; print(sys.executable)')
cp "$applets/sound_loops.qza" .

# One run in its own folder; writes "ok" or what went wrong into it.
run_one() {
  local dir=$scratch/run-$1 reader= status
  mkdir -p "$dir/tmp"
  ln sound_loops.qza "$dir/"
  if (($1 % 2)); then
    mkfifo "$dir/sound.pipe"
    "$python" -S "$pace" "$dir/sound.wav" <"$dir/sound.pipe" &
    reader=$!
    printf 'pcm.!default { type file; slave { pcm { type null } } file "%s" format "wav" }\n' \
      "$dir/sound.pipe" >"$dir/asound.conf"
  else
    printf 'pcm.!default { type file; slave { pcm { type null } } file "%s/sound.raw" format "raw" }\n' \
      "$dir" >"$dir/asound.conf"
  fi
  (cd "$dir" && timeout -k 5 100 env LANG=C HOME="$dir" QZ_NO_REALTIME=1 ALSA_CONFIG_PATH="$dir/asound.conf" \
    "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$dir/tmp" sound_loops.qza </dev/null >"$dir/out" 2>&1)
  status=$?
  if [ -n "$reader" ]; then
    # A player that never opened its sound left the reader waiting.
    exec 3<>"$dir/sound.pipe"
    exec 3>&-
    wait "$reader" 2>/dev/null
  fi
  if [ "$status" != 0 ] || [ "$(cat "$dir/out")" != "$want" ]; then
    echo "status $status: $(tr '\n' '|' <"$dir/out")" >"$dir/result"
  else
    echo ok >"$dir/result"
  fi
}

start_load
for ((n = 0; n < runs; n += jobs)); do
  batch=()
  for ((k = n; k < n + jobs && k < runs; k++)); do
    run_one "$k" &
    batch+=($!)
  done
  # Not a bare wait: the busy loops are this shell's jobs too.
  wait "${batch[@]}"
done
stop_load
failed=0
for ((n = 0; n < runs; n++)); do
  result=$(cat "$scratch/run-$n/result" 2>/dev/null || echo "no result")
  if [ "$result" != ok ]; then
    echo "run $n: $result"
    failed=$((failed + 1))
  fi
done
[ "$failed" = 0 ] || fail "$failed of $runs runs missed loop events or got them out of order (wanted \"$want\")"
echo "all $runs runs got every loop event before the end"
