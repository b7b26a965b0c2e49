#!/bin/bash
# The demo played without an X display, as scripts/demo plays it (through
# scripts/play_demo: a private Xvfb server, its sound through ALSA's file
# output into a pipe read at the sound's pace), on a machine busy on every
# core: after it prints "The end" the player must be gone soon (its music
# loops for ever, so a player that waits for it never goes; the limit is
# 3 s, the promise the player makes with every core busy),
# and the demo must end with status 0. QZ_SHUTDOWN_DEMO_RUNS runs (default 3)
# play at once, each with its own server.
# usage: shutdown_demo.sh SOURCEDIR BUILDDIR
set -u
source_dir=$1
build_dir=$2
case_name=shutdown_demo
. "$(dirname "$0")/player_case.sh"
. "$e2e_dir/shutdown_load.sh"
trap 'stop_load; stop_case' EXIT
demo_pids=()
runs=${QZ_SHUTDOWN_DEMO_RUNS:-3}
limit_ms=3000

start_load
for ((n = 1; n <= runs; n++)); do
  mkdir -p "$scratch/$n"
  env -u DISPLAY LANG=C HOME="$scratch/$n" QZ_NO_REALTIME=1 QZ_BUILD_DIR="$build_dir" \
    QZ_DEMO_OUT="$scratch/$n/demo" timeout -k 5 200 "$source_dir/scripts/play_demo" \
    >"$scratch/$n/out" 2>&1 </dev/null &
  demo_pids+=($!)
  pids+=($!)
done

# Each demo: "The end" in the player's output, then the player gone (the
# script writes how long it ran as soon as it has ended).
failed=0
declare -A ended_at gone_ms
deadline=$((EPOCHSECONDS + 210))
while ((EPOCHSECONDS < deadline)); do
  pending=0
  for ((n = 1; n <= runs; n++)); do
    [ -n "${gone_ms[$n]:-}" ] && continue
    pending=1
    demo=$scratch/$n/demo
    if [ -z "${ended_at[$n]:-}" ] && has_line "The end" "$demo/demo-output.txt"; then
      now_us
      ended_at[$n]=$now
    fi
    if [ -n "${ended_at[$n]:-}" ]; then
      if [ -f "$demo/played-seconds" ]; then
        now_us
        gone_ms[$n]=$(((now - ended_at[$n]) / 1000))
      elif now_us && ((now - ended_at[$n] > limit_ms * 1000)); then
        gone_ms[$n]=never
      fi
    elif ! job_running "${demo_pids[$((n - 1))]}"; then
      gone_ms[$n]=early
    fi
  done
  [ "$pending" = 0 ] && break
  nap 0.02
done
# Every player has been judged: what the demos still do (their sound's
# reader, sox, their status) needs no busy machine.
stop_load
for ((n = 1; n <= runs; n++)); do
  result=${gone_ms[$n]:-late}
  case $result in
    never) echo "FAIL [demo run $n]: the player still ran ${limit_ms} ms after \"The end\"" ;;
    early) echo "FAIL [demo run $n]: the demo ended before \"The end\"" ;;
    late) echo "FAIL [demo run $n]: no \"The end\" within the test's time" ;;
  esac
  if [[ $result =~ ^[0-9]+$ ]]; then
    wait "${demo_pids[$((n - 1))]}"
    status=$?
    if [ "$status" -ne 0 ]; then
      echo "FAIL [demo run $n]: status $status"
      result=bad
    else
      echo "demo run $n: the player was gone $result ms after \"The end\""
      continue
    fi
  fi
  failed=1
  echo "--- output of run $n ---"
  cat "$scratch/$n/out" "$scratch/$n/demo/demo-output.txt" 2>/dev/null | tail -n 20
done
exit $failed
