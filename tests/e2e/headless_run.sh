#!/bin/bash
# The headless display-adapter plug-in as the player's twin: an applet that
# draws opaque shapes runs once on the private Xvfb server and once through
# a copy of the player whose "Plugins" folder holds the adapter, with no X
# server at all; the picture the adapter dumps must equal the window's
# pixels read back from the server.
# usage: qzxvfb headless_run.sh PLAYER APPLETDIR KITDIR
set -u
player=$1
applets=$2
kit=$3
case_name=headless_twin
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
require_tools xwininfo convert compare

cp "$applets/drawshapes.qza" .
start_player drawshapes.qza shown
convert "x:$window" window.png || fail "cannot read the window"
end_job "$player_pid"
player_pid=

mkdir -p home/Plugins
cp "$player" home/QuazelitePlayer || exit 2
cp "$kit/headless.qzp" home/Plugins/headless.qzp || exit 2
echo "dump $scratch/dump.ppm" >home/Plugins/headless.qzp.cfg
env -u DISPLAY LANG=C HOME="$scratch" QZ_NO_REALTIME=1 home/QuazelitePlayer -DEBUGDEVICE stdout -QUIET \
  -TEMPDIR "$scratch/tmp" drawshapes.qza </dev/null >"$scratch/out" 2>&1 &
player_pid=$!
# The adapter writes its picture whenever it changed and the event loop
# turns: once "shown" is out the last drawing is done, and the next turn
# writes it. Generous time for a loaded machine.
diff=missing
for _ in $(seq 1 400); do
  if grep -qxF shown "$scratch/out" && [ -f dump.ppm ]; then
    diff=$(compare -metric AE dump.ppm window.png null: 2>&1)
    [ "$diff" = 0 ] && break
  fi
  kill -0 "$player_pid" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$player_pid" 2>/dev/null || fail "the headless player ended early"
[ "$diff" = 0 ] || fail "the headless picture differs from the window: $diff"
exit 0
