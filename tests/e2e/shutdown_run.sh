#!/bin/bash
# The player ends while a sound plays into a device that takes it at its
# real pace (ALSA's file output into a named pipe that scripts/pace_wav,
# started before the player, reads at the stream's rate), on a machine busy
# on every core: the applet
# shutdown_sound plays SOUND and ends by End(7), a script error, its last
# line, or its window's close request. Every run must be gone soon after
# its end, with status 7, 1, 0 and 0: a player that waits for its sound to
# play out (each sound lasts minutes or loops) or hangs on the full pipe
# never goes. The limit is 3 s, the promise the player makes with every
# core busy (the ending itself waits for nothing: the sound thread is told
# to stop, not waited on behind a lock); the slowest run is printed. Each
# way runs QZ_SHUTDOWN_RUNS times
# (default 10), QZ_SHUTDOWN_JOBS runs at once (default 10) on the one Xvfb
# server of qzxvfb.
# usage: qzxvfb shutdown_run.sh PLAYER APPLETDIR PACE_WAV SOUND
set -u
player=$1
applets=$2
pace=$3
sound=$4
case_name=shutdown_$sound
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
. "$e2e_dir/../support/openbox.sh"
require_tools xdotool python3 openbox xprop
. "$e2e_dir/shutdown_load.sh"
trap 'stop_load; stop_case' EXIT
runs=${QZ_SHUTDOWN_RUNS:-10}
jobs=${QZ_SHUTDOWN_JOBS:-10}
limit_ms=3000

cp "$applets/shutdown_sound.qza" .
# The interpreter itself, not a wrapper that finds it, which can take
# seconds to start on a loaded machine.
python=$(python3 -c 'import sys; print(sys.executable)')
case $sound in
  module)
    module=/usr/share/games/tecnoballz/musics/area1-game.mod
    if [ ! -f "$module" ]; then
      [ "${CI:-}" = true ] && { echo "FAIL: $module missing under CI (tecnoballz-data)"; exit 1; }
      echo "SKIP: $module not installed (tecnoballz-data)"
      exit 77
    fi
    cp "$module" mk.mod
    ;;
  video)
    # Two minutes of a small raw video with 16-bit PCM sound: it plays well
    # past the time limit of every run.
    require_tools ffmpeg
    ffmpeg -nostdin -v error -f lavfi -i testsrc=size=32x24:rate=5:duration=120 \
      -f lavfi -i sine=frequency=440:sample_rate=22050:duration=120 -c:v rawvideo -pix_fmt bgr24 \
      -c:a pcm_s16le clip.avi || fail "ffmpeg could not make the video"
    ;;
  stream | sample) ;;
  *) echo "unknown sound $sound"; exit 2 ;;
esac

# Every run's waits end by $budget_s seconds after the case began, inside
# the test's time-out (240 s), so a run that stalls is reported by its stage
# instead of the whole case being killed without a word.
budget_s=${QZ_SHUTDOWN_BUDGET:-220}
case_end=$((EPOCHSECONDS + budget_s))

# Waits until "$@" succeeds, the player $pid is gone or the case's budget is
# spent (a loaded machine starts slowly: no shorter bound per step).
wait_for() {
  until "$@"; do
    job_running "$pid" || return 1
    ((EPOCHSECONDS < case_end)) || return 1
    nap 0.02
  done
}
sound_came() { longer_than 44 "$dir/sound.wav"; }

# The sound's reader: pace_wav on the named pipe $1/sound.pipe, writing
# $1/sound.wav. It runs before the player starts and opens the pipe itself,
# once its interpreter is up ($1/reader-ready then exists): started by
# ALSA's file output as the player opened its sound, it held the player's
# sound thread (writing into a pipe nobody read yet) for as long as it took
# to start, seconds on a loaded machine, and that sound was lost.
start_reader() {
  mkfifo "$1/sound.pipe"
  "$python" -S -c '
import os, runpy, sys
pace, pipe, ready, wav = sys.argv[1:]
open(ready, "w").close()
os.dup2(os.open(pipe, os.O_RDONLY), 0)
sys.argv = [pace, wav]
runpy.run_path(pace, run_name="__main__")' "$pace" "$1/sound.pipe" "$1/reader-ready" "$1/sound.wav" </dev/null &
  reader=$!
}
# Ends the reader: a player that never opened its sound left it waiting for
# a writer, and opening the pipe (read-write, which never blocks) and
# closing it again ends that wait with an empty stream.
stop_reader() {
  exec 3<>"$1/sound.pipe"
  exec 3>&-
  wait "$reader" 2>/dev/null
}

# One run: its reader, then the player; the reader is ended with the run.
# Writes "ok MS" or the failure into the run's folder.
run_one() {
  local dir=$scratch/$1-$2 reader
  trap - EXIT  # a run's shell leaves the case's folder and the load alone
  mkdir -p "$dir/tmp"
  start_reader "$dir"
  play_one "$@"
  stop_reader "$dir"
}

# Waits for the sound to reach the device and the applet to get to its end,
# ends it or sees it end, and gives it $limit_ms to be gone.
play_one() {
  local ending=$1 n=$2 dir=$scratch/$1-$2 want=ending expected pid window now t0 t1 k status
  # The player starts once the reader waits on the pipe (until then the
  # reader is the process wait_for watches).
  pid=$reader
  wait_for test -e "$dir/reader-ready"
  if [ ! -e "$dir/reader-ready" ]; then
    echo "the sound's reader did not start" >"$dir/result"
    return
  fi
  # The player works in its applet's folder: the applet and the files it
  # plays go there.
  for f in shutdown_sound.qza mk.mod clip.avi; do [ -f "$f" ] && ln "$f" "$dir/$f"; done
  printf 'pcm.!default { type file; slave { pcm { type null } } file "%s" format "wav" }\n' \
    "$dir/sound.pipe" >"$dir/asound.conf"
  case $ending in end) expected=7 ;; error) expected=1 ;; *) expected=0 ;; esac
  [ "$ending" = close ] && want=waiting
  (cd "$dir" && exec env LANG=C HOME="$dir" QZ_NO_REALTIME=1 ALSA_CONFIG_PATH="$dir/asound.conf" \
    QZ_SHUTDOWN_SOUND="$sound" QZ_SHUTDOWN_END="$ending" QZ_SHUTDOWN_RUN="$sound-$ending-$n" \
    "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$dir/tmp" shutdown_sound.qza \
    </dev/null >"$dir/out" 2>&1) &
  pid=$!
  # The applet ends only once sound has gone through the pipe (more than
  # the WAV header): a loaded machine can take long to start it.
  wait_for sound_came
  if ! sound_came; then
    end_job "$pid" KILL
    echo "no sound reached the device: $(tr '\n' '|' <"$dir/out")" >"$dir/result"
    return
  fi
  : >"$dir/go"
  wait_for has_line "$want" "$dir/out"
  if ! has_line "$want" "$dir/out"; then
    end_job "$pid" KILL
    echo "no \"$want\" line: $(tr '\n' '|' <"$dir/out")" >"$dir/result"
    return
  fi
  if [ "$ending" = close ]; then
    # A search can fail while other runs' windows come and go: try again.
    window=
    for ((k = 0; k < 50; k++)); do
      window=$(xdotool search --name "^shutdown $sound-$ending-$n\$" 2>/dev/null)
      window=${window%%$'\n'*}
      [ -n "$window" ] && break
      nap 0.1
    done
    if [ -z "$window" ] || ! "$python" "$e2e_dir/shutdown_close.py" "$window"; then
      end_job "$pid" KILL
      echo "could not send the close request to \"$window\"" >"$dir/result"
      return
    fi
  fi
  now_us
  t0=$now
  while job_running "$pid" && now_us && ((now - t0 < limit_ms * 1000)); do
    nap 0.02
  done
  if job_running "$pid"; then
    end_job "$pid" KILL
    echo "still running ${limit_ms} ms after its end (killed)" >"$dir/result"
    return
  fi
  now_us
  t1=$now
  wait "$pid"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "status $status, expected $expected: $(tr '\n' '|' <"$dir/out")" >"$dir/result"
    return
  fi
  # Sound went through the pipe (more than the WAV header).
  if ! longer_than 44 "$dir/sound.wav"; then
    echo "no sound was played" >"$dir/result"
    return
  fi
  echo "ok $(((t1 - t0) / 1000))" >"$dir/result"
}

# A window manager: windows take part in the close protocol only where one
# runs (it names the WM_DELETE_WINDOW atom), and it is what sends the close
# request when its close button is clicked.
start_openbox "$scratch"
pids+=("$wm_pid")
wait_openbox

# How many of the runs started so far still run, in $running.
count_running() {
  local run
  running=0
  for run in "${run_pids[@]}"; do
    job_running "$run" && running=$((running + 1))
  done
  return 0
}

start_load
run_pids=()
for ((n = 1; n <= runs; n++)); do
  for ending in end error last close; do
    # At most $jobs runs at once (the busy loops never end, so a plain wait
    # would not do).
    while count_running && ((running >= jobs)); do
      nap 0.05
    done
    run_one "$ending" "$n" &
    run_pids+=($!)
  done
done
wait "${run_pids[@]}"
stop_load

failed=0
for ending in end error last close; do
  worst=0
  good=0
  for ((n = 1; n <= runs; n++)); do
    result="no result"
    { IFS= read -r result <"$scratch/$ending-$n/result"; } 2>/dev/null
    if [[ $result == ok\ * ]]; then
      good=$((good + 1))
      ms=${result#ok }
      [ "$ms" -gt "$worst" ] && worst=$ms
    else
      echo "FAIL [$sound $ending run $n]: $result"
      failed=1
    fi
  done
  echo "$sound, $ending: $good of $runs gone within ${limit_ms} ms of the end (slowest $worst ms)"
done
exit $failed
