#!/bin/bash
# What every e2e script needs to run one case of the player as a process:
# a scratch folder it works in (with tmp/ for -TEMPDIR), removed on exit
# together with any player or peer still running, a failure report, and
# runs of the player with LANG=C, HOME in the scratch folder and standard
# input from /dev/null.
# usage (sourced): case_name=NAME; player=PLAYER; . player_case.sh
#   scratch            the case's folder, also the current directory
#   pids+=(PID)        background peers to stop at exit
#   job_running, signal_job, end_job
#                      signals for the case's own background commands alone
#                      (tests/support/jobs.sh)
#   player_pid         the background player started by start_player
#   need_x             fails the case unless qzxvfb gave it an X server
#   fail TEXT          reports TEXT, the output and the status; exits 1
#   run PROG ARGS...   sets $out and $status
#   play ARGS...       runs the player with -DEBUGDEVICE stdout -QUIET -TEMPDIR
#   start_player APPLET [LINE [OPTION...]]
#                      runs the applet in the background (output in
#                      $scratch/out), with the options given, until it
#                      prints LINE, if given (not empty), and its window
#                      titled $window_title ("Quazelite" unless set) exists;
#                      sets $window
#   stop_player        stops the background player
#   same_as PICTURE    the window's pixels against PICTURE, exactly (needs
#                      ImageMagick's convert and compare)
#   eventually CMD...  runs CMD until it succeeds (status 0) or a minute
#                      has passed; status 0 when it succeeded
e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d)
player_pid=
pids=()
. "$e2e_dir/../support/jobs.sh"
stop_case() {
  local pid
  for pid in $player_pid "${pids[@]}"; do end_job "$pid"; done
  # QZ_KEEP_SCRATCH=1 keeps the folder of a case to look into afterwards.
  if [ -n "${QZ_KEEP_SCRATCH:-}" ]; then
    echo "scratch kept: $scratch"
  else
    rm -rf "$scratch"
  fi
}
trap stop_case EXIT
cd "$scratch" || exit 2
mkdir tmp

# The output shown is $out when a run set it, else what the background
# player wrote.
fail() {
  echo "FAIL [$case_name]: $*"
  echo "--- output ---"
  if [ -n "${out+set}" ]; then printf '%s\n' "$out"; else cat "$scratch/out" 2>/dev/null; fi
  [ -z "${status+set}" ] || echo "--- status: $status"
  exit 1
}

# The private X server comes from qzxvfb, which runs the script. Its server
# reports the display number it locked, so it is surely ours: a number drawn
# at random and checked by asking "who answers" could, on a loaded machine,
# reach another test's server while ours was still losing the lock, and a
# case that looks for the "Quazelite" window then found that test's player.
need_x() {
  [ -n "${DISPLAY:-}" ] || { echo "FAIL [$case_name]: no X server (run under qzxvfb)"; exit 1; }
}

run() {
  out=$(env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$@" </dev/null 2>&1)
  status=$?
}

play() { run "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" "$@"; }

start_player() {
  local applet=$1 line=${2:-}
  shift $(($# < 2 ? $# : 2))
  env LANG=C HOME="$scratch" QZ_NO_REALTIME=1 "$player" -DEBUGDEVICE stdout -QUIET -TEMPDIR "$scratch/tmp" \
    "$@" "$applet" </dev/null >"$scratch/out" 2>&1 &
  player_pid=$!
  window=
  # Two minutes at most: a loaded machine starts the player slowly, and the
  # wait ends as soon as the line and the window are there.
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if [ -z "$line" ] || grep -qxF -- "$line" "$scratch/out"; then
      window=$(xwininfo -root -tree 2>/dev/null | grep -F "\"${window_title:-Quazelite}\": (" | awk '{print $1}')
      [ -n "$window" ] && break
    fi
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$window" ] || { unset out status; fail "no player window${line:+ after \"$line\"}"; }
}

stop_player() {
  [ -n "$player_pid" ] || return 0
  end_job "$player_pid"
  player_pid=
}

# The window's pixels against an expected picture, exactly.
same_as() {
  convert "x:$window" shot.png || fail "cannot read the window"
  local diff
  diff=$(compare -metric AE shot.png "$1" null: 2>&1)
  [ "$diff" = 0 ] || fail "$diff pixels differ from $1"
}

# What the player draws reaches the server some time after the line that
# announces it; a check of the screen is retried until it holds, so the case
# waits for the drawing itself, not a guessed time.
eventually() {
  local deadline=$((SECONDS + 60))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
