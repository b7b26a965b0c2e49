#!/bin/bash
# A window start counted in X round trips (run under qzxvfb): the default
# window of an applet that ends at once, without a window manager and with
# openbox. Each count is held at most at the number the start makes today,
# so that a new question to the server at start-up is a decision, not an
# accident: each costs 1 to 36 ms on a loaded machine. The start of a window
# with a plain title reads none of Xlib's locale files either.
# usage: qzxvfb round_trips_run.sh PLAYER APPLET COUNTER MAX_BARE MAX_MANAGED
set -u
player=$1 applet=$2 counter=$3 max_bare=$4 max_managed=$5
. "$(dirname "$0")/../support/openbox.sh"
scratch=$(mktemp -d)
wm_pid=
trap '[ -z "$wm_pid" ] || end_job "$wm_pid"; rm -rf "$scratch"' EXIT
cd "$scratch"
export LANG=C HOME=$scratch QZ_NO_REALTIME=1
printf 'pcm.!default { type null }\n' >asound.conf
export ALSA_CONFIG_PATH=$scratch/asound.conf
for tool in openbox xprop; do
  if ! command -v $tool >/dev/null; then
    echo "missing tool: $tool"
    [ "${CI:-}" = true ] && exit 1 || exit 77
  fi
done

count() {  # count NAME MAX
  local name=$1 max=$2 status n
  rm -f trips locale_opens
  LD_PRELOAD=$counter QZ_ROUND_TRIPS_OUT=$scratch/trips QZ_LOCALE_OPENS_OUT=$scratch/locale_opens "$player" -DEBUGDEVICE stdout -QUIET "$applet" \
    >out 2>&1 </dev/null
  status=$?
  if [ $status -ne 5 ]; then
    echo "FAIL ($name): status $status, expected 5"
    cat out
    exit 1
  fi
  n=$(cat trips 2>/dev/null)
  if [ -z "$n" ]; then
    echo "FAIL ($name): the counter wrote nothing"
    exit 1
  fi
  echo "$name: $n round trips (at most $max)"
  if [ "$n" -gt "$max" ]; then
    echo "FAIL ($name): more round trips than $max"
    exit 1
  fi
  # The counter sees the start at all: opening a connection is three.
  if [ "$n" -lt 3 ]; then
    echo "FAIL ($name): $n round trips cannot open a window"
    exit 1
  fi
  n=$(cat locale_opens 2>/dev/null)
  if [ "$n" != 0 ]; then
    echo "FAIL ($name): ${n:-no count of} locale files opened"
    exit 1
  fi
}

count "no window manager" "$max_bare"
start_openbox "$scratch"
wait_openbox
count "openbox" "$max_managed"
echo "PASS"
