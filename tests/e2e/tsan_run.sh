#!/bin/bash
# Runs one e2e case of the ThreadSanitizer build and fails it when any
# instrumented process of the case (the player, its tools) reported a race,
# a lock-order inversion or another ThreadSanitizer error. The reports go to
# files of their own, so a case that keeps the player's output to itself
# still fails on them; the first report also ends the process (exit 66).
# SELECT_SHIM is the library of tsan_select_poll.c, preloaded into every
# process of the case; tsan.supp beside this script leaves out the GTK
# libraries' own memory calls.
# usage: tsan_run.sh SELECT_SHIM COMMAND ARGS...
set -u
shim=$1
shift
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# Ours come last: a later option wins over one the caller set.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:detect_deadlocks=1:second_deadlock_stack=1:exitcode=66:log_path=$reports/tsan:suppressions=$(dirname "$0")/tsan.supp"
export LD_PRELOAD="$shim${LD_PRELOAD:+:$LD_PRELOAD}"
"$@"
status=$?
shopt -s nullglob
found=("$reports"/tsan.*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "--- ThreadSanitizer report of pid ${f##*.} ---"
    cat "$f"
  done
  echo "FAIL: ThreadSanitizer reported ${#found[@]} time(s) (case status $status)"
  exit 1
fi
exit $status
