#!/bin/bash
# Window positions given as special positions (#CENTER, #RIGHT - 10 ...) on
# an 800 x 600 screen: after each step of window_positions.qzl the window's
# place is read back with xwininfo and compared with where the window with
# its frame belongs on the monitor. "bare" runs without a window manager (no
# frame, until the test announces one late), "managed" under openbox (the
# frame it announces counts).
# From a scratch folder with LANG=C, HOME in the scratch folder, the private
# Xvfb server of qzxvfb and standard input from /dev/null.
# usage: qzxvfb -screen 800x600x24 window_position_run.sh PLAYER APPLETDIR CASE
set -u
player=$1
applets=$2
case_name=$3
. "$(dirname "$0")/player_case.sh"
need_x
. "$e2e_dir/../support/ref_tools.sh"
. "$e2e_dir/../support/openbox.sh"
require_tools xwininfo xprop

screen_w=800
screen_h=600
left=0 right=0 top=0 bottom=0
if [ "$case_name" = managed ]; then
  require_tools openbox
  start_openbox "$scratch"
  pids+=("$wm_pid")
  wait_openbox || fail "openbox did not start"
fi

# The client window's place: "X Y WIDTH HEIGHT".
geometry() {
  xwininfo -id "$window" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /^ *Width:/ {w = $NF} /^ *Height:/ {h = $NF} END {print x, y, w, h}'
}

# Where the client window's corner belongs along one axis: KIND OFFSET SIZE
# SCREEN START_FRAME END_FRAME, for a window SIZE long whose frame adds
# START_FRAME before and END_FRAME after it. The frame's corner is placed;
# the client sits START_FRAME into the frame.
place() {
  local kind=$1 offset=$2 size=$3 screen=$4 before=$5 after=$6 full
  full=$((size + before + after))
  case $kind in
    start) echo $((offset + before)) ;;
    end) echo $((screen - full + offset + before)) ;;
    centre) echo $(((screen - full) / 2 + offset + before)) ;;
    before) echo $((-full + offset + before)) ;;
    after) echo $((screen + offset + before)) ;;
    plain) echo $((offset + before)) ;;
  esac
}

# Step N, the kinds and offsets of x and y, the display's size.
steps=(
  "0 end -10 end -20 200 100"         # OpenDisplay {x = #RIGHT - 10, y = #BOTTOM - 20}
  "1 start 0 start 0 200 100"         # MoveDisplay(#LEFT, #TOP)
  "2 end 0 end 0 200 100"             # MoveDisplay(#RIGHT, #BOTTOM)
  "3 centre 0 centre 0 200 100"       # MoveDisplay(#CENTER, #CENTER)
  "4 centre -20 centre 30 200 100"    # MoveDisplay(#CENTER - 20, #CENTER + 30)
  "5 start 15 start 25 200 100"       # MoveDisplay(#LEFT + 15, #TOP + 25)
  "6 before 50 after -40 200 100"     # MoveDisplay(#LEFTOUT + 50, #BOTTOMOUT - 40)
  "7 after -30 before 20 200 100"     # MoveDisplay(#RIGHTOUT - 30, #TOPOUT + 20)
  "8 plain 123 plain 45 200 100"      # MoveDisplay(123, 45)
  "9 start 40 centre 0 200 100"       # SetDisplayAttributes {x = #LEFT + 40, y = #CENTER}
  "10 end 0 start 0 300 150"          # ChangeDisplaySize(300, 150, {x = #RIGHT, y = #TOP})
)

cp "$applets/window_positions.qza" .
window_title=placed start_player window_positions.qza "placed 0"
if [ "$case_name" = managed ]; then
  # The frame openbox put around the window: left, right, top, bottom.
  extents() { xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','; }
  eventually bash -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q '='" || fail "no frame extents"
  read -r left right top bottom <<<"$(extents)"
  [ "$top" -gt 0 ] || fail "openbox gave the window no title bar ($left $right $top $bottom)"
fi

at_place() { [ "$(geometry)" = "$1" ]; }
for step in "${steps[@]}"; do
  read -r n kx ox ky oy w h <<<"$step"
  eventually grep -qxF -- "placed $n" "$scratch/out" || fail "no \"placed $n\""
  want="$(place "$kx" "$ox" "$w" "$screen_w" "$left" "$right") $(place "$ky" "$oy" "$h" "$screen_h" "$top" "$bottom") $w $h"
  # The move reaches the server (and the window manager) some time after
  # the line.
  deadline=$((SECONDS + 10))
  until at_place "$want"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "step $n: the window is at $(geometry), not $want"
    sleep 0.05
  done
  if [ "$n" = 10 ] && [ "$case_name" = bare ]; then
    # A frame announced only now (as a window manager that answers late
    # does): the window placed by #RIGHT, #TOP takes its place again with
    # it. Without a window manager the frame is not drawn: the window
    # itself goes where its frame's corner belongs.
    xprop -id "$window" -f _NET_FRAME_EXTENTS 32c -set _NET_FRAME_EXTENTS "5, 7, 20, 3"
    want="$((screen_w - (w + 12))) 0 $w $h"
    deadline=$((SECONDS + 10))
    until at_place "$want"; do
      [ "$SECONDS" -lt "$deadline" ] || fail "after a late frame: the window is at $(geometry), not $want"
      sleep 0.05
    done
  fi
  touch "go$n"
done
wait "$player_pid"
status=$?
player_pid=
[ "$status" = 0 ] || fail "exit status $status"
exit 0
